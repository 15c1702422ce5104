// Bytes on their way out to a connection or a serial port: appended at the
// back, written from the front without blocking. A queue holds at most about
// its limit: past it the side stops reading its peer (whose replies would add
// more) and drops what the host sends, so a peer who stops reading cannot
// make the host grow. A queue that drains after it has grown large gives its
// memory back at once, so a call's worst case is not kept for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace line {

class OutboundQueue {
  public:
    static constexpr size_t kLimit = size_t{1} << 20;
    // Storage larger than this is freed when the queue drains.
    static constexpr size_t kTrimAboveBytes = size_t{64} << 10;

    // How write_to() writes: send() without SIGPIPE, or write().
    enum class Sink { kSocket, kDevice };

    explicit OutboundQueue(size_t limit = kLimit) : limit_(limit) {}
    // Moving hands the bytes over and leaves an empty queue behind.
    OutboundQueue(OutboundQueue&& other) noexcept { *this = std::move(other); }
    OutboundQueue& operator=(OutboundQueue&& other) noexcept;
    OutboundQueue(const OutboundQueue&) = delete;
    OutboundQueue& operator=(const OutboundQueue&) = delete;

    size_t size() const { return data_.size() - head_; }
    bool empty() const { return head_ == data_.size(); }
    bool full() const { return size() >= limit_; }
    size_t capacity() const { return data_.capacity(); }

    // Appends as they are; callers that must respect the limit look at
    // full() first (a codec's replies may pass it by a little).
    void append(std::string_view bytes) { data_.append(bytes); }
    void push(uint8_t byte) { data_.push_back(static_cast<char>(byte)); }
    // The back of the queue, for a codec that appends its output to a string.
    std::string& tail() { return data_; }

    // For a transport that writes through a library (not to a descriptor):
    // the bytes at the front, and taking `n` of them off once written.
    std::string_view front() const { return std::string_view(data_).substr(head_); }
    void consume(size_t n);

    // Writes from the front until `fd` would block. 0 when the descriptor
    // took what it could (*moved tells whether anything went), 1 when it is
    // broken: what was queued is dropped.
    int write_to(int fd, Sink sink, bool* moved);
    // Drops what is queued and gives the memory back.
    void release();

  private:
    void drained();

    std::string data_;
    size_t head_ = 0;
    size_t limit_ = kLimit;
};

}  // namespace line
