// The DOS layer as a device of the Machine: the mounted drives, the current
// drive and every drive's current directory, and the resolution of DOS paths
// into entries confined to the drive roots. Every drive root is held open as
// a directory descriptor; a path is walked one level at a time through
// descriptors, symbolic links are followed by the layer itself (so the real
// place of every entry is known and a link that leaves the drive is
// refused), and the final operation acts relative to the descriptor of the
// entry's directory. No path is ever used again as a string, so nothing
// swapped in between can lead outside a drive. Entries whose host names
// begin with a dot are left out of every listing and every walk, whether a
// path, an alias or a link's target names them. The DOS services of dos.h
// reach it through pc::current().dos().
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/dos.h"
#include "platform/pc/machine.h"

namespace dos {

// One entry of a host directory with its DOS name.
struct DosDirEntry {
    std::string host_name;
    std::string dos_name;
};

// Where a DOS path leads. `dir` is the directory that holds the real entry
// (symbolic links followed) and `name` its host name there; for the root,
// `dir` is the root and `name` is empty. `entry_dir`/`entry_name` is the
// entry as the path names it (a symbolic link stays the link): rename and
// delete act there. A directory is also held itself in `self`. For a name
// still to be created `exists` is false, `dir` is where it goes and
// `new_name` holds it in upper case.
struct DosResolved {
    int drive = -1;
    std::vector<std::string> dos_parts;    // the real place: DOS names from the root
    std::vector<std::string> host_parts;   // the same levels by their host names
    std::vector<std::string> entry_parts;  // the entry as named, by host names
    base::UniqueFd dir;
    std::string name;
    base::UniqueFd entry_dir;
    std::string entry_name;
    base::UniqueFd self;
    std::string new_name;
    struct stat st {};  // of the real entry
    bool exists = false;
    bool is_dir = false;
};

class Dos : public base::Device {
  public:
    static constexpr int kDrives = 26;
    // The longest DOS path of a current directory, drive letter included.
    static constexpr size_t kMaxDirPath = 63;

    // Mounts host directory `host_dir` as drive `letter` (either case). 0, or
    // 1 with the reason in `error` (bad letter, drive already mounted, not a
    // directory); the caller names the option.
    int mount(char letter, const std::string& host_dir, std::string* error);
    // Makes the DOS directory that host directory `host_cwd` lies in the
    // current drive and directory, and holds it as the home directory.
    // Without any mount, C: becomes `host_cwd` itself. 0, or 1 with a message
    // when it lies outside every drive.
    int start_in(const std::string& host_cwd, std::string* error);
    // Selects the home directory's drive and makes the home directory current
    // there, found by the held directory itself (wherever it now lies in its
    // drive). 0, or -1 when there is none or it left its drive.
    int enter_home();
    // The home directory itself, found as enter_home() finds it. 0 or -1.
    int resolve_home(DosResolved* out) { return find_home(out); }
    // The host roots of the mounted drives.
    std::vector<std::string> roots() const;
    // Resolves `name`, a DOS path relative to the home directory (no drive,
    // no leading separator, no ".."), as resolve() does, from the held home
    // directory itself; the current directories are left as they are.
    int resolve_in_home(const char* name, bool allow_new, DosResolved* out);

    bool mounted(int drive) const;
    int current_drive() const { return current_drive_; }
    int select_drive(int drive);  // 0, or -1 when not mounted
    // The current directory of `drive` as DOS names from its root. It is
    // kept by host names, so a new alias elsewhere never moves it.
    std::vector<std::string> cwd(int drive) const;
    // 0, or -1 when not a directory or its DOS path would be too long.
    int set_cwd(const DosResolved& dir);
    // 1 when `r`, as named, is the current directory of its drive or holds it.
    bool holds_a_cwd(const DosResolved& r) const;

    // Resolves `dos_path`. With `allow_new`, a last part that names nothing
    // yet resolves when its directory does and it is a valid 8.3 name.
    // 0, or -1 (no drive, not found, outside the drive, wildcards).
    int resolve(const char* dos_path, bool allow_new, DosResolved* out) const;
    // Resolves everything but the last part of `dos_path`, which is returned
    // in `last` (for directory searches). `out` describes the directory.
    int resolve_parent(const char* dos_path, DosResolved* out, std::string* last) const;
    // Resolves entry `host_name` of the resolved directory `dir`.
    int resolve_entry(const DosResolved& dir, const std::string& host_name, DosResolved* out) const;
    // The entries of directory `dir_fd` with their DOS names, sorted by host
    // name; empty when it cannot be read. Every name asks for the DOS name
    // dos_wanted_name gives it, which depends on the name alone. When two
    // entries ask for the same one, the entry that was given it before (while
    // this process runs) keeps it, else the older entry (birth time where the
    // filesystem keeps one, then inode number, then name) gets it, and the
    // other takes its next alias (~2, ~3, ...). So a name never changes
    // because a sibling appears or goes.
    std::vector<DosDirEntry> list(int dir_fd) const;
    // The host path of a resolved entry (for running programs).
    std::string host_path(const DosResolved& r) const;

    // Directory searches in progress, by handle (kept for find next).
    struct Search {
        std::vector<DosFindData> results;
        size_t next = 0;
    };
    int open_search(Search s);
    Search* search(int handle);
    void close_search(int handle);

    // Test seam: called with a host name just before the layer opens that
    // level of a path, and just before the final operation on an entry.
    using Seam = std::function<void(const std::string& host_name)>;
    void set_seam(Seam seam) { seam_ = std::move(seam); }
    void seam(const std::string& host_name) const {
        if (seam_)
            seam_(host_name);
    }
    // Test switch: act as on a kernel without openat2 and/or RENAME_NOREPLACE.
    void set_kernel_features(bool openat2, bool noreplace) {
        openat2_ = openat2;
        noreplace_ = noreplace;
    }
    bool noreplace() const { return noreplace_; }
    // Test switch: act as on a filesystem that cannot make a file without a
    // name (O_TMPFILE).
    void set_unnamed_files(bool on) { unnamed_files_ = on; }
    bool unnamed_files() const { return unnamed_files_; }

  private:
    struct Drive {
        bool mounted = false;
        std::string root;                   // real host path
        base::UniqueFd root_fd;             // the root, held open
        std::vector<std::string> cwd_host;  // host names from the root
    };
    // One level of a path to resolve: a DOS name as typed, or a host name
    // taken from a current directory.
    struct Part {
        std::string name;
        bool host = false;
    };
    struct Walk;
    int walk(int drive, const std::vector<Part>& parts, bool allow_new, DosResolved* out) const;
    int split(const char* dos_path, int* drive, std::vector<Part>* parts) const;
    // Opens one level `name` of directory `dir_fd` without following a link:
    // 0 (an entry, `st` describes it), 1 (a symbolic link, `out` holds the
    // link itself), -1 (nothing).
    int open_level(int dir_fd, const std::string& name, base::UniqueFd* out, struct stat* st) const;
    int find_home(DosResolved* out);
    int step(Walk& w, const std::string& host_name, bool last) const;
    int follow(Walk& w, int link_fd, bool last) const;

    static constexpr size_t kMaxSearches = 32;
    // The drives by DOS drive number (A = 0).
    struct DriveTable {
        std::array<Drive, kDrives> slot{};
        Drive& operator[](int drive) { return slot[static_cast<size_t>(drive)]; }
        const Drive& operator[](int drive) const { return slot[static_cast<size_t>(drive)]; }
        auto begin() const { return slot.begin(); }
        auto end() const { return slot.end(); }
    };
    DriveTable drives_{};
    // Directories whose given names are remembered before the memory starts afresh.
    static constexpr size_t kMaxNamedDirs = 4096;
    int current_drive_ = -1;
    int home_drive_ = -1;
    base::UniqueFd home_fd_;
    std::vector<std::string> home_parts_;  // where it was last found
    std::map<int, Search> searches_;
    int next_search_ = 1;
    // DOS names given so far, by directory (device, inode) and host name: a
    // name keeps its DOS name while it exists.
    mutable std::map<std::pair<dev_t, ino_t>, std::map<std::string, std::string>> given_;
    Seam seam_;
    mutable bool openat2_ = true;
    bool noreplace_ = true;
    bool unnamed_files_ = true;
};

// The Dos of the installed machine, or nullptr.
Dos* dos_device();
// DOS read-only attribute of an entry: its owner may not write it. Judged
// from the mode bits, so it holds for every user, root included.
inline bool dos_read_only(const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0;
}

// One file or directory, whatever names lead to it.
inline bool dos_same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace dos

// The host path of an existing DOS file or directory (for running programs:
// "." gives the current directory). 0, or -1 when it does not resolve.
int dos_host_path(const char* dos_path, std::string* host_path);
