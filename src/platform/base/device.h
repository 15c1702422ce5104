// What the machine sees of a device: something it advances as time goes on
// and waits on while idle. The devices of pc/, the DOS layer, the terminal
// and the watch for stop signals are all serviced through it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace base {

class Device {
  public:
    virtual ~Device() = default;
    // Advance to `now_ms` (machine clock) and poll back-ends without blocking.
    // Returns true when anything happened (a byte moved, a line changed).
    virtual bool service(int64_t now_ms) {
        (void)now_ms;
        return false;
    }
    // Descriptors to wait on while the machine idles.
    virtual void collect_fds(std::vector<pollfd>& fds) { (void)fds; }
    // What the machine's last poll found on all descriptors: a device
    // touches its own only when they are ready.
    virtual void take_ready(const std::vector<pollfd>& polled) { (void)polled; }
    // Machine time of the next scheduled event, or INT64_MAX.
    virtual int64_t next_event_ms() const { return INT64_MAX; }
};

// The events the last poll found on `fd`; 0 when it was not polled.
inline short polled_events(const std::vector<pollfd>& polled, int fd) {
    for (const pollfd& p : polled) {
        if (p.fd == fd)
            return p.revents;
    }
    return 0;
}

// What a device or a line back-end knows of one descriptor's readiness.
// Until the machine first tells it (a back-end driven by a loop of its own,
// a test), every service may touch the descriptor; from then on only when
// the last poll found it ready, until it has taken what it was ready for.
struct PollReadiness {
    bool told = false;
    short events = 0;

    void take(const std::vector<pollfd>& polled, int fd) {
        told = true;
        events = polled_events(polled, fd);
    }
    // Ready for any of `mask` (or never told).
    bool ready(short mask) const { return !told || (events & mask) != 0; }
    // The readiness was used up (read or written until it would block).
    void used(short mask) { events = static_cast<short>(events & ~mask); }
};

}  // namespace base
