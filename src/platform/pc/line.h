// What sits behind a UART: the modem side of the serial line. The UART talks
// only to this interface and never sees a socket or a tty.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/device.h"

namespace pc {

// Modem-status lines as the UART's MSR reports them (bit positions of MSR).
enum ModemLine : uint8_t {
    kLineCTS = 0x10,
    kLineDSR = 0x20,
    kLineRI = 0x40,
    kLineDCD = 0x80,
};

// How run_child() lends a line to a child program (see line/lend.h).
struct ChildOptions {
    // Standard error on the line too, as a console redirected to the port
    // would have it; otherwise the child keeps the host's standard error.
    bool stderr_to_line = true;
    // Working directory of the child; empty keeps the host's.
    std::string cwd;
    // Network lines: the child's standard input and controlling terminal are
    // a raw pseudo-terminal, its output a stream socket (see run_child in
    // virtual_modem.cpp). Without it the child gets the stream socket alone.
    // Serial lines always hand over the port itself.
    bool terminal = true;
    // The caller's command interpreter: standard input, output and error are
    // a terminal set as a serial terminal is (echo, CR LF line ends,
    // Backspace and DEL erase), bridged to the line and its controlling
    // terminal (Ctrl-C interrupts); on a serial line the port itself, set so
    // for the run. Otherwise programs get the line as it is (raw).
    bool shell = false;
    // Further descriptors the child gets, as 3, 4, ... in this order.
    std::vector<int> extra_fds;
    // Called once the child has ended; what it returns goes to the caller
    // before the line is the UART's again.
    std::function<std::string()> last_words;
    // The machine's clock (milliseconds) while the child runs: the line's own
    // time-outs (such as a busy caller's last words) go by it. Unset, the
    // line's time stands at its last service until the child has ended.
    std::function<int64_t()> clock;
};

// What the UART's transmitter has on its way after the characters it has
// just delivered (see Line::set_transmit_ahead).
struct TransmitAhead {
    // Another character follows: one being shifted out, or one the program
    // is about to write on the holding register's interrupt.
    bool more = false;
    // It would have left already: the machine serves a stream late and the
    // UART is catching up, so it follows at once.
    bool due = false;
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
    // What the machine's last poll found on the descriptors (see
    // PollReadiness); a line that is never told touches them on every
    // service.
    virtual void take_ready(const std::vector<pollfd>& polled) { (void)polled; }
    virtual int64_t next_event_ms() const { return INT64_MAX; }
    // Told by the UART before each service: a line that sends what it is
    // given in bursts may hold it while more follows. A line driven without
    // a UART is never told and holds nothing.
    virtual void set_transmit_ahead(TransmitAhead ahead) { (void)ahead; }

    // What only some back-ends can do; the others keep these defaults.
    // The TCP port a telnet: or tcp: line listens on (the one bound for port
    // 0); -1 for other lines.
    virtual int listen_port() const { return -1; }
    // Where the line's one-time notices go (such as a serial device without
    // modem-control lines); standard error until set.
    virtual void set_notice(std::function<void(const std::string&)> notice) { (void)notice; }
    // The program refused to log on the caller of the current call as
    // `names` (as the program holds them). A line that knows where its call
    // comes from writes the journal's line for it (event_journal.h) and may hold
    // that origin back for a while; true when it did. False when the line
    // has no call it can tell of.
    virtual bool logon_failed(const std::string& names) {
        (void)names;
        return false;
    }
    // Where the current call comes from, as the event journal writes it
    // ("telnet from ADDRESS port PORT", "serial DEVICE"); empty when the
    // line cannot tell.
    virtual std::string call_origin() const { return {}; }
    // Runs argv (argv[0] searched in PATH, no shell involved) on the line and
    // returns when it has ended: its exit status, 128 + the signal that ended
    // it, 127 when it could not be started, -1 when nothing could be spawned
    // or the line cannot be lent.
    virtual int run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
        (void)argv;
        (void)options;
        return -1;
    }
};

}  // namespace pc
