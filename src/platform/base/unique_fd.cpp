/*
 * Closes or duplicates the held descriptor; resetting to the same number keeps it open.
 */
#include "platform/base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace base {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd)
        close(fd_);
    fd_ = fd;
}

UniqueFd UniqueFd::dup() const {
    return UniqueFd(fd_ < 0 ? -1 : fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

}  // namespace base
