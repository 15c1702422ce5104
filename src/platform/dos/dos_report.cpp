// Why a DOS path that names something could not be opened, said once on the
// host's standard error (the operator's journal, not the screen).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/dos_names.h"

namespace {

// 1 with the reason in `why` when `path` names an entry that cannot be read
// as a file; 0 when it names nothing.
int unopened_reason(const char* path, std::string* why) {
    dos::Dos* dos = dos::dos_device();
    if (dos == nullptr)
        return 0;
    dos::DosResolved r;
    if (dos->resolve(path, false, &r) == 0) {
        if (r.is_dir) {
            *why = "it is a directory";
        } else if (!S_ISREG(r.st.st_mode)) {
            *why = "it is not a regular file";
        } else {
            int fd = openat(r.dir.get(), r.name.c_str(),
                            O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                close(fd);
                *why = "it cannot be opened";
            } else {
                *why = std::strerror(errno);
            }
        }
        return 1;
    }
    // Not resolved: an entry by that name may still be there, as a link the
    // drive does not follow.
    dos::DosResolved dir;
    std::string last;
    if (dos->resolve_parent(path, &dir, &last) != 0)
        return 0;
    const std::string wanted = dos::dos_upper(last);
    for (const dos::DosDirEntry& e : dos->list(dir.self.get())) {
        if (e.dos_name != wanted && dos::dos_upper(e.host_name) != wanted)
            continue;
        struct stat st {};
        *why = fstatat(dir.self.get(), e.host_name.c_str(), &st, 0) != 0
                   ? "it is a link to nothing"
                   : "it is a link that leaves the drive or leads to a name beginning with '.'";
        return 1;
    }
    return 0;
}

}  // namespace

int dos_report_unopened(const char* path) {
    std::string why;
    if (path == nullptr || unopened_reason(path, &why) == 0)
        return 0;
    std::fprintf(stderr, "korvanel: cannot read %s: %s\n", path, why.c_str());
    std::fflush(stderr);
    return 1;
}
