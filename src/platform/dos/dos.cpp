// Drives and directories, rename/delete/existence/size and the environment:
// the DOS services of dos.h that work on names. Streams are in dos_file.cpp,
// directory searches in dos_find.cpp.
#include "platform/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos_device.h"

namespace {

// The existing entry `path` names, or -1.
int resolve_existing(const char* path, dos::DosResolved* r) {
    // A null or empty path is turned down inside resolve, so callers pass theirs on unchecked.
    dos::Dos* dos = dos::dos_device();
    if (dos == nullptr || dos->resolve(path, false, r) != 0 || !r->exists)
        return -1;
    return 0;
}

}  // namespace

int dos_getdrive() {
    dos::Dos* dos = dos::dos_device();
    return dos == nullptr ? -1 : dos->current_drive();
}

int dos_setdrive(int drive) {
    dos::Dos* dos = dos::dos_device();
    return dos == nullptr ? -1 : dos->select_drive(drive);
}

int dos_drive_mounted(int drive) {
    dos::Dos* dos = dos::dos_device();
    return dos != nullptr && dos->mounted(drive) ? 1 : 0;
}

int dos_getcwd(int drive, char* buf, int size) {
    dos::Dos* dos = dos::dos_device();
    if (dos == nullptr || buf == nullptr)
        return -1;
    // A negative drive asks for the current one. The mounted test after it also rejects a number
    // outside the drive table, so the letter is formed from a valid index.
    if (drive < 0)
        drive = dos->current_drive();
    if (!dos->mounted(drive))
        return -1;
    std::string path = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    const auto parts = dos->cwd(drive);
    for (size_t i = 0; i < parts.size(); ++i)
        path += (i == 0 ? "" : "\\") + parts[i];
    // The terminating zero must fit too: the 7 characters of C:\GAME need a size of 8.
    if (static_cast<int>(path.size()) >= size)
        return -1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

int dos_chdir(const char* path) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved r;
    if (dos == nullptr || path == nullptr || dos->resolve(path, false, &r) != 0 || !r.is_dir)
        return -1;
    // This sets the directory of the drive the path names and leaves the current drive as it is.
    return dos->set_cwd(r);
}

int dos_chdir_home() {
    dos::Dos* dos = dos::dos_device();
    // Unlike dos_chdir, this also switches the current drive.
    return dos == nullptr ? -1 : dos->enter_home();
}

namespace {

// A rename that never replaces, where the kernel or filesystem has no
// RENAME_NOREPLACE: a file gets its new name as a hard link, which fails
// when the name exists, and loses the old one; a directory (or a filesystem
// without hard links) is renamed once the target is seen free under the
// target's directory descriptor.
int rename_without_noreplace(const dos::DosResolved& src, const dos::DosResolved& dst) {
    struct stat st {};
    if (fstatat(src.entry_dir.get(), src.entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        // With flags 0 a symbolic link is linked as itself, not through to its target.
        if (linkat(src.entry_dir.get(), src.entry_name.c_str(), dst.dir.get(), dst.new_name.c_str(),
                   0) == 0) {
            // Both names exist for a moment here. If the old one cannot be removed, the new one is
            // taken back so the file does not end up with two names.
            if (unlinkat(src.entry_dir.get(), src.entry_name.c_str(), 0) == 0)
                return 0;
            unlinkat(dst.dir.get(), dst.new_name.c_str(), 0);
            return -1;
        }
        if (errno == EEXIST)
            return -1;
    }
    // Only ENOENT shows that the name is free. Another error leaves that unknown, so it counts as
    // a failure.
    if (fstatat(dst.dir.get(), dst.new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
        errno != ENOENT)
        return -1;
    return renameat(src.entry_dir.get(), src.entry_name.c_str(), dst.dir.get(),
                    dst.new_name.c_str()) == 0
               ? 0
               : -1;
}

}  // namespace

int dos_rename(const char* from, const char* to) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved src;
    dos::DosResolved dst;
    // Empty entry_parts means the drive root, which has no name to change. An entry at or above
    // the drive's current directory stays put, since that directory is stored as a list of host
    // names that a rename would break.
    if (resolve_existing(from, &src) != 0 || src.entry_parts.empty() || dos->holds_a_cwd(src))
        return -1;
    if (dos->resolve(to, true, &dst) != 0 || dst.exists || dst.drive != src.drive)
        return -1;
    dos->seam(dst.new_name);
    if (dos->noreplace()) {
        if (renameat2(src.entry_dir.get(), src.entry_name.c_str(), dst.dir.get(),
                      dst.new_name.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // These two errors mean that the flag or the call is not supported, so the fallback is
        // tried. Others, such as EEXIST, are the real answer.
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
    }
    return rename_without_noreplace(src, dst);
}

int dos_replace(const char* from, const char* to) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved src;
    dos::DosResolved dst;
    if (resolve_existing(from, &src) != 0 || src.entry_parts.empty() || src.is_dir)
        return -1;
    if (dos->resolve(to, true, &dst) != 0 || dst.is_dir || dst.drive != src.drive)
        return -1;
    // Only a regular file is replaced, and a link is replaced itself, never
    // what it points at.
    if (dst.exists && !S_ISREG(dst.st.st_mode))
        return -1;
    // An existing target is addressed by the entry the path named, so a link is replaced in its
    // own directory. A new target uses the directory and upper-cased name that walk prepared.
    const int dir_fd = dst.exists ? dst.entry_dir.get() : dst.dir.get();
    const std::string& name = dst.exists ? dst.entry_name : dst.new_name;
    return renameat(src.entry_dir.get(), src.entry_name.c_str(), dir_fd, name.c_str()) == 0 ? 0
                                                                                            : -1;
}

int dos_remove(const char* path) {
    dos::DosResolved r;
    // For a link, is_dir and st describe what it leads to, while the unlinkat below removes the
    // link itself.
    if (resolve_existing(path, &r) != 0 || r.is_dir || dos::dos_read_only(r.st))
        return -1;
    dos::dos_device()->seam(r.entry_name);
    return unlinkat(r.entry_dir.get(), r.entry_name.c_str(), 0) == 0 ? 0 : -1;
}

int dos_exists(const char* path) {
    dos::DosResolved r;
    // Directories count as existing; a dangling link does not, because resolving it fails.
    return resolve_existing(path, &r) == 0 ? 1 : 0;
}

int dos_plain_file(const char* path) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved r;
    // Passing true lets a missing last part resolve, which gives 0 below. A missing directory
    // before it still gives -1.
    if (dos == nullptr || dos->resolve(path, true, &r) != 0)
        return -1;
    if (!r.exists)
        return 0;
    struct stat st {};
    // The entry is looked at without following it, so a link to a regular file gives -1.
    return fstatat(r.entry_dir.get(), r.entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode)
               ? 1
               : -1;
}

int dos_same_file(const char* a, const char* b) {
    dos::DosResolved ra;
    dos::DosResolved rb;
    if (resolve_existing(a, &ra) != 0 || resolve_existing(b, &rb) != 0)
        return -1;
    // Both st values are taken after links are followed, so a link and its target compare as the
    // same file.
    return dos::dos_same_inode(ra.st, rb.st) ? 1 : 0;
}

long dos_filesize(const char* path) {
    dos::DosResolved r;
    if (resolve_existing(path, &r) != 0 || r.is_dir)
        return -1;
    return static_cast<long>(r.st.st_size);
}

const char* dos_getenv(const char* name) {
    return name == nullptr ? nullptr : getenv(name);
}

int dos_setenv(const char* name, const char* value) {
    // The name is checked first because an empty one or one with '=' cannot name a variable.
    if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr)
        return -1;
    // A null value deletes the variable, while an empty string keeps it with an empty value.
    int rc = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    return rc == 0 ? 0 : -1;
}
