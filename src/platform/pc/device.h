// What the machine sees of a device: something it advances as time goes on
// and waits on while idle, and the interrupt controller as the CPU sees it.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace pc {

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

// The interrupt controller as the CPU sees it.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // The vector of the highest-priority unmasked request not in service,
    // now marked in service; -1 when there is none.
    virtual int acknowledge() = 0;
    // What the BIOS default handler does for a hardware interrupt whose
    // vector holds no program handler: end the interrupt.
    virtual void default_handler(int vector) = 0;
};

}  // namespace pc
