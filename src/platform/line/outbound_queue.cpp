/*
 * Sends queued bytes by advancing an offset into one string rather than erasing its front, so a
 * partial write moves no memory; the storage is reset only once everything has gone.
 */
#include "platform/line/outbound_queue.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace line {

int OutboundQueue::write_to(int fd, Sink sink, bool* moved) {
    *moved = false;
    int result = 0;
    while (!empty()) {
        const std::string_view bytes = front();
        ssize_t n = sink == Sink::kSocket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                          : ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            // With 10 bytes queued and 4 taken, the next front() starts at the fifth.
            head_ += static_cast<size_t>(n);
            *moved = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            head_ = data_.size();  // reset, gone: nothing more goes out
            result = 1;
        }
        break;  // would block (a tty may also write nothing)
    }
    if (empty())
        drained();
    return result;
}

OutboundQueue& OutboundQueue::operator=(OutboundQueue&& other) noexcept {
    if (this != &other) {
        data_ = std::move(other.data_);
        head_ = std::exchange(other.head_, 0);
        limit_ = other.limit_;
        // A moved-from string has unspecified contents; cleared, it matches the zeroed head_.
        other.data_.clear();
    }
    return *this;
}

void OutboundQueue::consume(size_t n) {
    // Clamped, since a head_ past the end would make size() wrap around.
    head_ += n < size() ? n : size();
    if (empty())
        drained();
}

void OutboundQueue::release() {
    // Swapping with a temporary frees the storage, which clear() need not do.
    std::string().swap(data_);
    head_ = 0;
}

void OutboundQueue::drained() {
    if (data_.capacity() > kTrimAboveBytes)
        release();
    else
        data_.clear();
    head_ = 0;
}

}  // namespace line
