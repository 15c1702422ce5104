// What the program sends to a caller, gathered while a burst leaves the UART
// so that it goes to the way in (and on to the socket) in one write instead
// of one per character. The first bytes after a quiet spell go at once, so
// does the rest once the UART has no more on its way; while more follows,
// the bytes wait kBurstMs after the last release (or, while the UART catches
// up with a stream, after they were first held), never longer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/pc/line.h"

namespace line {

class OutputBurst {
  public:
    static constexpr int64_t kBurstMs = 2;
    static constexpr size_t kCapacity = 4096;

    void set_ahead(pc::TransmitAhead ahead) { ahead_ = ahead; }
    bool full() const { return size_ == kCapacity; }
    // Holds a byte; the caller releases first when full().
    void push(uint8_t byte) { bytes_[size_++] = byte; }

    // Whether what is held goes on now.
    bool due(int64_t now_ms);
    // What is held, to send on; empties it.
    template <class Send>
    void release(int64_t now_ms, Send send) {
        for (size_t i = 0; i < size_; ++i)
            send(bytes_[i]);
        size_ = 0;
        held_ms_ = kNever;
        released_ms_ = now_ms;
    }
    // When what is held falls due (INT64_MAX: nothing held).
    int64_t next_event_ms() const;

  private:
    static constexpr int64_t kNever = INT64_MIN;

    std::array<uint8_t, kCapacity> bytes_{};
    size_t size_ = 0;
    pc::TransmitAhead ahead_;
    int64_t held_ms_ = kNever;      // when the service first found bytes held
    int64_t released_ms_ = kNever;  // the last release
};

}  // namespace line
