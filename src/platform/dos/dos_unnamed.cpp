// Files that take their name only when they are complete: the file is made
// without a name (O_TMPFILE) in the directory it belongs to, committed, and
// then linked under its name, or renamed over the old file, so that a crash
// at any moment leaves the old file or the new one and never a part of one.
// A replacement needs the new file under a name for one step; that name,
// ".NAME.kvnew", is hidden and only ever holds a whole file, so the next
// start can finish what a crash cut off. Where the filesystem cannot make a
// file without a name, the file is written under a hidden ".kvpart-" name
// instead, which goes when the stream closes unnamed.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr const char* kPendingSuffix = ".kvnew";
constexpr size_t kPendingSuffixLength = 6;
constexpr const char* kPartPrefix = ".kvpart-";
constexpr size_t kPartPrefixLength = 8;
constexpr int kPartTries = 1000;

std::string pending_name(const std::string& name) {
    return "." + name + kPendingSuffix;
}

bool regular_entry(int dir, const std::string& name) {
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool no_entry(int dir, const std::string& name) {
    struct stat st {};
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

bool same_dir(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The directory an entry as named lies in, and its name there.
int place_dir(const dos::DosResolved& r) {
    return r.exists ? r.entry_dir.get() : r.dir.get();
}
const std::string& place_name(const dos::DosResolved& r) {
    return r.exists ? r.entry_name : r.new_name;
}

// Gives the open file `fd` the name `name` in `dir`; fails when it exists.
int link_open_file(int fd, int dir, const std::string& name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    // Without /proc, by the descriptor itself (which needs the privilege).
    return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : -1;
}

// Renames `from` to the free name `to` in `dir`, never over an entry.
int rename_to_free(const dos::Dos& dos, int dir, const std::string& from, const std::string& to) {
    if (dos.noreplace()) {
        if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
    }
    if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0)
        return -1;
    unlinkat(dir, from.c_str(), 0);
    return 0;
}

// The name of an unnamed file where nothing else holds it yet.
int name_new(const dos::Dos& dos, DosFile* f, const std::string& name) {
    dos.seam(name);
    if (!f->hidden.empty())
        return rename_to_free(dos, f->dir.get(), f->hidden, name);
    return link_open_file(fileno(f->fp), f->dir.get(), name);
}

// The name of an unnamed file over the regular file that holds it.
int name_over(const dos::Dos& dos, DosFile* f, const std::string& name) {
    const int dir = f->dir.get();
    if (!f->hidden.empty()) {
        dos.seam(name);
        return renameat(dir, f->hidden.c_str(), dir, name.c_str()) == 0 ? 0 : -1;
    }
    const std::string pending = pending_name(name);
    if (pending.size() > NAME_MAX)
        return -1;
    // One left by a crash is older than the file named now.
    unlinkat(dir, pending.c_str(), 0);
    dos.seam(pending);
    if (link_open_file(fileno(f->fp), dir, pending) != 0)
        return -1;
    dos.seam(name);
    if (renameat(dir, pending.c_str(), dir, name.c_str()) != 0) {
        unlinkat(dir, pending.c_str(), 0);
        return -1;
    }
    return 0;
}

// Gives the file `name` of `dir` its backup name too (its host name goes
// to `bname`), a former backup going first: 0 when the file keeps its own
// name as well (a hard link), 1 when it was moved to the backup name (a
// filesystem without hard links), -1 when there is no backup.
int keep_backup(const dos::Dos& dos, int dir, const std::string& name, const char* backup,
                std::string* bname_out) {
    dos::DosResolved b;
    if (dos.resolve(backup, true, &b) != 0 || b.is_dir || !same_dir(place_dir(b), dir))
        return -1;
    const std::string& bname = place_name(b);
    *bname_out = bname;
    if (b.exists) {
        // The file itself, or a backup that may not go.
        if (bname == name || !regular_entry(dir, bname) || dos::dos_read_only(b.st))
            return -1;
        dos.seam(bname);
        if (unlinkat(dir, bname.c_str(), 0) != 0)
            return -1;
    }
    dos.seam(bname);
    if (linkat(dir, name.c_str(), dir, bname.c_str(), 0) == 0)
        return 0;
    if (errno == EEXIST)
        return -1;
    return rename_to_free(dos, dir, name, bname) == 0 ? 1 : -1;
}

}  // namespace

DosFile* dos_fopen_unnamed(const char* path, int private_file) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved r;
    if (dos == nullptr || dos->resolve(path, true, &r) != 0 || r.is_dir)
        return nullptr;
    base::UniqueFd dir(fcntl(place_dir(r), F_DUPFD_CLOEXEC, 0));
    if (!dir.valid())
        return nullptr;
    const mode_t mode = private_file != 0 ? 0600 : 0644;
    int fd = -1;
    std::string hidden;
    if (dos->unnamed_files()) {
        fd = openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return nullptr;
    }
    for (int n = 0; fd < 0 && n < kPartTries; ++n) {
        hidden = kPartPrefix + std::to_string(getpid()) + "-" + std::to_string(n);
        fd = openat(dir.get(), hidden.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC,
                    mode);
        if (fd < 0 && errno != EEXIST)
            return nullptr;
    }
    if (fd < 0)
        return nullptr;
    DosFile* f = dos::dos_stream(fd, "w+");
    if (f == nullptr) {
        if (!hidden.empty())
            unlinkat(dir.get(), hidden.c_str(), 0);
        return nullptr;
    }
    f->dir = std::move(dir);
    f->unnamed = true;
    f->hidden = hidden;
    return f;
}

int dos_fname(DosFile* f, const char* path, int how, const char* backup) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved dst;
    if (dos == nullptr || f == nullptr || !f->unnamed || dos->resolve(path, true, &dst) != 0 ||
        dst.is_dir || !same_dir(place_dir(dst), f->dir.get()))
        return -1;
    if (fflush(f->fp) != 0 || fsync(fileno(f->fp)) != 0)
        return -1;
    const std::string name = place_name(dst);
    int rc = -1;
    if (!dst.exists) {
        rc = name_new(*dos, f, name);
    } else if (how == kDosNameReplace && regular_entry(f->dir.get(), name)) {
        std::string bname;
        const int kept =
            backup != nullptr ? keep_backup(*dos, f->dir.get(), name, backup, &bname) : 0;
        if (kept == 0) {
            rc = name_over(*dos, f, name);
        } else if (kept == 1) {
            rc = name_new(*dos, f, name);
            if (rc != 0)
                rename_to_free(*dos, f->dir.get(), bname, name);  // the old file back
        }
    }
    if (rc == 0) {
        f->unnamed = false;
        f->hidden.clear();
    }
    return rc;
}

int dos_finish_replace(const char* dir) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved r;
    if (dos == nullptr || dos->resolve(dir, false, &r) != 0 || !r.is_dir)
        return -1;
    const int fd = r.self.get();
    std::vector<std::string> names;
    const int listing = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (d == nullptr) {
        if (listing >= 0)
            close(listing);
        return -1;
    }
    while (const dirent* e = readdir(d))
        names.emplace_back(e->d_name);
    closedir(d);

    std::string place = dir;
    if (place.empty() || place.back() != '\\')
        place += '\\';
    int done = 0;
    for (const std::string& hidden : names) {
        if (hidden.compare(0, kPartPrefixLength, kPartPrefix) == 0) {
            if (regular_entry(fd, hidden))
                unlinkat(fd, hidden.c_str(), 0);
            continue;
        }
        if (hidden.size() <= 1 + kPendingSuffixLength || hidden[0] != '.' ||
            hidden.compare(hidden.size() - kPendingSuffixLength, kPendingSuffixLength,
                           kPendingSuffix) != 0)
            continue;
        const std::string name = hidden.substr(1, hidden.size() - 1 - kPendingSuffixLength);
        if (!regular_entry(fd, hidden) || !(no_entry(fd, name) || regular_entry(fd, name)))
            continue;
        dos->seam(name);
        if (renameat(fd, hidden.c_str(), fd, name.c_str()) != 0)
            continue;
        ++done;
        std::fprintf(stderr, "korvanel: %s%s: finished its replacement, which a stop cut off\n",
                     place.c_str(), name.c_str());
        std::fflush(stderr);
    }
    return done;
}
