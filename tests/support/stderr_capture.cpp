/*
 * Points standard error at a pipe and lets a thread read the other end into a string, so that a
 * long output does not block its writer on a full pipe.
 */
#include "support/stderr_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kvtest {

StderrCapture::StderrCapture() {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) {
        taken_ = true;
        return;
    }
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    read_end_ = fds[0];
    reader_ = std::thread([this] {
        char buf[512];
        ssize_t n = 0;
        while ((n = read(read_end_, buf, sizeof buf)) > 0)
            text_.append(buf, static_cast<size_t>(n));
    });
}

const std::string& StderrCapture::take() {
    if (taken_)
        return text_;
    taken_ = true;
    // Flushed before the switch back, so buffered text still reaches the pipe.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);  // the pipe's last write end goes
    close(saved_);
    reader_.join();
    close(read_end_);
    return text_;
}

}  // namespace kvtest
