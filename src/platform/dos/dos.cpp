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

#include "platform/dos_device.h"

namespace {

// The existing entry `path` names, or -1.
int resolve_existing(const char* path, pc::DosResolved* r) {
    pc::Dos* dos = pc::dos_device();
    if (dos == nullptr || dos->resolve(path, false, r) != 0 || !r->exists)
        return -1;
    return 0;
}

}  // namespace

int dos_getdrive() {
    pc::Dos* dos = pc::dos_device();
    return dos == nullptr ? -1 : dos->current_drive();
}

int dos_setdrive(int drive) {
    pc::Dos* dos = pc::dos_device();
    return dos == nullptr ? -1 : dos->select_drive(drive);
}

int dos_drive_mounted(int drive) {
    pc::Dos* dos = pc::dos_device();
    return dos != nullptr && dos->mounted(drive) ? 1 : 0;
}

int dos_getcwd(int drive, char* buf, int size) {
    pc::Dos* dos = pc::dos_device();
    if (dos == nullptr || buf == nullptr)
        return -1;
    if (drive < 0)
        drive = dos->current_drive();
    if (!dos->mounted(drive))
        return -1;
    std::string path = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    const auto parts = dos->cwd(drive);
    for (size_t i = 0; i < parts.size(); ++i)
        path += (i == 0 ? "" : "\\") + parts[i];
    if (static_cast<int>(path.size()) >= size)
        return -1;
    memcpy(buf, path.c_str(), path.size() + 1);
    return 0;
}

int dos_chdir(const char* path) {
    pc::Dos* dos = pc::dos_device();
    pc::DosResolved r;
    if (dos == nullptr || path == nullptr || dos->resolve(path, false, &r) != 0 || !r.is_dir)
        return -1;
    return dos->set_cwd(r);
}

int dos_rename(const char* from, const char* to) {
    pc::Dos* dos = pc::dos_device();
    pc::DosResolved src;
    pc::DosResolved dst;
    if (resolve_existing(from, &src) != 0 || src.dos_parts.empty())
        return -1;
    if (dos->resolve(to, true, &dst) != 0 || dst.exists || dst.drive != src.drive)
        return -1;
    // The target stays free until the rename itself: never replace a file.
    if (renameat2(AT_FDCWD, src.entry_path.c_str(), AT_FDCWD, dst.entry_path.c_str(),
                  RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL && rename(src.entry_path.c_str(), dst.entry_path.c_str()) == 0)
        return 0;
    return -1;
}

int dos_remove(const char* path) {
    pc::DosResolved r;
    if (resolve_existing(path, &r) != 0 || r.is_dir || pc::dos_read_only(r.real_path))
        return -1;
    return unlink(r.entry_path.c_str()) == 0 ? 0 : -1;
}

int dos_exists(const char* path) {
    pc::DosResolved r;
    return resolve_existing(path, &r) == 0 ? 1 : 0;
}

long dos_filesize(const char* path) {
    pc::DosResolved r;
    struct stat st {};
    if (resolve_existing(path, &r) != 0 || r.is_dir || stat(r.real_path.c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

const char* dos_getenv(const char* name) {
    return name == nullptr ? nullptr : getenv(name);
}

int dos_setenv(const char* name, const char* value) {
    if (name == nullptr || name[0] == '\0' || strchr(name, '=') != nullptr)
        return -1;
    int rc = value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    return rc == 0 ? 0 : -1;
}
