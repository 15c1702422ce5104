// The DOS layer as a device of the Machine: the mounted drives, the current
// drive and every drive's current directory, and the resolution of DOS paths
// into host paths confined to the drive roots. The DOS services of dos.h
// reach it through pc::current().find<pc::Dos>().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/machine.h"

namespace pc {

// One entry of a host directory with its DOS name.
struct DosDirEntry {
    std::string host_name;
    std::string dos_name;
};

// Where a DOS path leads. For an existing entry `real_path` is its resolved
// host path (inside the drive); `entry_path` is the entry itself in its
// parent (a symbolic link stays a link there). For a name still to be created
// `exists` is false and `new_name` holds it in upper case.
struct DosResolved {
    int drive = -1;
    std::vector<std::string> dos_parts;   // DOS names from the root
    std::vector<std::string> host_parts;  // the same levels by their host names
    std::string parent_real;              // the containing directory (root: the root)
    std::string entry_path;
    std::string real_path;
    std::string new_name;
    bool exists = false;
    bool is_dir = false;
};

class Dos : public Device {
  public:
    static constexpr int kDrives = 26;

    // Mounts host directory `host_dir` as drive `letter` (either case). 0, or
    // 1 with the reason in `error` (bad letter, drive already mounted, not a
    // directory); the caller names the option.
    int mount(char letter, const std::string& host_dir, std::string* error);
    // Makes the DOS directory that host directory `host_cwd` lies in the
    // current drive and directory. Without any mount, C: becomes `host_cwd`
    // itself. 0, or 1 with a message when it lies outside every drive.
    int start_in(const std::string& host_cwd, std::string* error);

    bool mounted(int drive) const;
    int current_drive() const { return current_drive_; }
    int select_drive(int drive);  // 0, or -1 when not mounted
    // The current directory of `drive` as DOS names from its root. It is
    // kept by host names, so a new alias elsewhere never moves it.
    std::vector<std::string> cwd(int drive) const;
    int set_cwd(const DosResolved& dir);  // 0, or -1 when not a directory

    // Resolves `dos_path`. With `allow_new`, a last part that names nothing
    // yet resolves when its directory does and it is a valid 8.3 name.
    // 0, or -1 (no drive, not found, outside the drive, wildcards).
    int resolve(const char* dos_path, bool allow_new, DosResolved* out) const;
    // Resolves everything but the last part of `dos_path`, which is returned
    // in `last` (for directory searches). `out` describes the directory.
    int resolve_parent(const char* dos_path, DosResolved* out, std::string* last) const;
    // The entries of a host directory with their DOS names, sorted by host
    // name; empty when it cannot be read.
    static std::vector<DosDirEntry> list(const std::string& host_dir);
    // 1 when host path `real` (already resolved) lies in drive `drive`.
    bool inside(int drive, const std::string& real) const;

    // Directory searches in progress, by handle (kept for find next).
    struct Search {
        std::vector<DosFindData> results;
        size_t next = 0;
    };
    int open_search(Search s);
    Search* search(int handle);
    void close_search(int handle);

  private:
    struct Drive {
        bool mounted = false;
        std::string root;                   // real host path
        std::vector<std::string> cwd_host;  // host names from the root
    };
    // One level of a path to resolve: a DOS name as typed, or a host name
    // taken from a current directory.
    struct Part {
        std::string name;
        bool host = false;
    };
    int walk(int drive, const std::vector<Part>& parts, bool allow_new, DosResolved* out) const;
    int split(const char* dos_path, int* drive, std::vector<Part>* parts) const;

    static constexpr size_t kMaxSearches = 32;
    std::array<Drive, kDrives> drives_{};
    int current_drive_ = -1;
    std::map<int, Search> searches_;
    int next_search_ = 1;
};

// The Dos of the installed machine, or nullptr.
Dos* dos_device();
// DOS read-only attribute of an existing host file: its owner may not write
// it. Judged from the mode bits, so it holds for every user, root included.
bool dos_read_only(const std::string& real_path);

}  // namespace pc

// The host path of an existing DOS file or directory (for running programs:
// "." gives the current directory). 0, or -1 when it does not resolve.
int dos_host_path(const char* dos_path, std::string* host_path);
