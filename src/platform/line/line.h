// What sits behind a UART: the modem side of the serial line. The UART talks
// only to this interface and never sees a socket or a tty.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace pc {

// Modem-status lines as the UART's MSR reports them (bit positions of MSR).
enum ModemLine : uint8_t {
    kLineCTS = 0x10,
    kLineDSR = 0x20,
    kLineRI = 0x40,
    kLineDCD = 0x80,
};

class Line {
  public:
    virtual ~Line() = default;
    // The UART's programmed rate changed (bits per second).
    virtual void set_rate(int32_t bps) = 0;
    // DTR and RTS as the UART's MCR drives them.
    virtual void set_control(bool dtr, bool rts) = 0;
    // CTS/DSR/RI/DCD as a mask of ModemLine bits.
    virtual uint8_t status() const = 0;
    // A byte from the UART's transmitter to the line.
    virtual void write(uint8_t byte) = 0;
    // The next byte from the line for the UART's receiver, if any. The UART
    // asks only when its receive register is free, so nothing is lost here.
    virtual bool read(uint8_t* byte) = 0;
    // Poll the back-end without blocking; true when anything happened.
    virtual bool service(int64_t now_ms) = 0;
    virtual void collect_fds(std::vector<pollfd>& fds) { (void)fds; }
    virtual int64_t next_event_ms() const { return INT64_MAX; }
};

}  // namespace pc
