#include "platform/line/serial_tty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/line/event_journal.h"

namespace line {

namespace {

struct SpeedEntry {
    int32_t bps;
    speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
};

}  // namespace

speed_t SerialTty::speed_for(int32_t bps) {
    for (const auto& e : kSpeeds) {
        if (e.bps == bps)
            return e.speed;
    }
    return 0;
}

void SerialTty::say(const std::string& text) {
    if (notice_)
        notice_(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

std::string SerialTty::call_origin() const {
    return fd_.valid() && (status_ & pc::kLineDCD) != 0 ? "serial " + device_ : std::string();
}

bool SerialTty::logon_failed(const std::string& names) {
    const std::string origin = call_origin();
    if (origin.empty())
        return false;
    event_logon_failed(origin, names);
    return true;
}

SerialTty::~SerialTty() {
    if (!fd_.valid())
        return;
    // Give back the line as we found it, with DTR down (the port is closed).
    dtr_ = false;
    rts_ = false;
    apply_control();
    if (have_saved_)
        tcsetattr(fd_.get(), TCSANOW, &saved_);
}

int SerialTty::open_device(const std::string& device, const SerialOptions& options,
                           std::string* error) {
    base::UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        *error = "cannot open " + device + ": " + std::strerror(errno);
        return 1;
    }
    if (!isatty(fd.get())) {
        *error = device + " is not a terminal device";
        return 1;
    }
    fd_ = std::move(fd);
    device_ = device;
    options_ = options;
    have_saved_ = tcgetattr(fd_.get(), &saved_) == 0;
    apply_termios();
    apply_control();
    return 0;  // the status lines are first read by service()
}

void SerialTty::apply_termios() {
    termios t{};
    if (tcgetattr(fd_.get(), &t) != 0)
        return;
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    // CLOCAL: carrier is our business (read by TIOCMGET), not the driver's.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (options_.rtscts)
        t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    speed_t speed = speed_for(rate_);
    if (speed != 0) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    tcsetattr(fd_.get(), TCSANOW, &t);
}

void SerialTty::set_rate(int32_t bps) {
    if (bps == rate_)
        return;
    if (speed_for(bps) == 0)
        say("serial: " + device_ + ": no line rate " + std::to_string(bps) + ", kept as it was");
    rate_ = bps;
    if (fd_.valid())
        apply_termios();
}

void SerialTty::apply_control() {
    if (!fd_.valid())
        return;
    int bits = 0;
    if (ioctl(fd_.get(), TIOCMGET, &bits) != 0)
        return;
    bits &= ~(TIOCM_DTR | TIOCM_RTS);
    if (dtr_)
        bits |= TIOCM_DTR;
    if (rts_)
        bits |= TIOCM_RTS;
    ioctl(fd_.get(), TIOCMSET, &bits);
}

void SerialTty::set_control(bool dtr, bool rts) {
    dtr_ = dtr;
    rts_ = rts;
    apply_control();
}

void SerialTty::poll_status() {
    int bits = 0;
    if (no_modem_lines_ || ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
        if (!no_modem_lines_) {
            no_modem_lines_ = true;
            say("serial: " + device_ + " does not report modem-control lines; carrier reads as on");
        }
        status_ = pc::kLineCTS | pc::kLineDSR | pc::kLineDCD;
        return;
    }
    uint8_t s = 0;
    if (bits & TIOCM_CTS)
        s |= pc::kLineCTS;
    if (bits & TIOCM_DSR)
        s |= pc::kLineDSR;
    if (bits & TIOCM_RNG)
        s |= pc::kLineRI;
    if (bits & TIOCM_CAR)
        s |= pc::kLineDCD;
    status_ = s;
}

void SerialTty::write(uint8_t byte) {
    if (!fd_.valid() || outbound_.full())
        return;
    outbound_.push(byte);
}

bool SerialTty::fill() {
    bool moved = false;
    for (size_t room; (room = inbound_.room()) > 0;) {
        char buf[kInboundCapacity];
        ssize_t n = ::read(fd_.get(), buf, room);
        // With VMIN and VTIME 0 a tty reads 0 when nothing is there.
        if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            break;
        if (n < 0) {
            device_gone();
            break;
        }
        inbound_.append(std::string_view(buf, static_cast<size_t>(n)));
        moved = true;
    }
    return moved;
}

// The device has gone (unplugged, hung up): no carrier from now on, and no
// more polling of a descriptor that would always be ready.
void SerialTty::device_gone() {
    failed_ = true;
    status_ = 0;
    say("serial: " + device_ + ": the device has gone; carrier reads as off");
}

// A device that has gone drops what is queued (fill() tells it has gone).
bool SerialTty::flush() {
    bool moved = false;
    outbound_.write_to(fd_.get(), OutboundQueue::Sink::kDevice, &moved);
    return moved;
}

bool SerialTty::read(uint8_t* byte) {
    if (!fd_.valid())
        return false;
    return inbound_.pop(byte);  // service() refills
}

bool SerialTty::service(int64_t now_ms) {
    if (!fd_.valid() || failed_)
        return false;
    bool moved = flush();
    if (ready_.ready(POLLIN | POLLHUP | POLLERR)) {
        moved |= fill();
        ready_.used(POLLIN | POLLHUP | POLLERR);
    }
    if (failed_)
        return true;
    if (now_ms - status_polled_ms_ >= kStatusPollMs || now_ms < status_polled_ms_) {
        status_polled_ms_ = now_ms;
        // A hung-up tty reads as empty; only poll() tells it apart.
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            device_gone();
            return true;
        }
        uint8_t before = status_;
        poll_status();
        moved |= status_ != before;
    }
    return moved;
}

void SerialTty::collect_fds(std::vector<pollfd>& fds) {
    if (!fd_.valid() || failed_)
        return;
    short events = 0;
    if (inbound_.size() < kInboundCapacity)
        events |= POLLIN;
    if (!outbound_.empty())
        events |= POLLOUT;
    if (events != 0)
        fds.push_back({fd_.get(), events, 0});
}

// The child gets the tty descriptor itself, in blocking mode, as its
// standard input and output (for a caller's shell set as a serial terminal
// for the run). It does not become the controlling terminal: the end of
// that session would hang up the port for us too.
int SerialTty::run_child(const std::vector<std::string>& argv, const pc::ChildOptions& options) {
    if (!fd_.valid())
        return -1;
    const int fd = fd_.get();
    // What the UART sent goes out first (blocking: all of it, or the device
    // is gone).
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bool moved = false;
    outbound_.write_to(fd, OutboundQueue::Sink::kDevice, &moved);
    outbound_.release();
    tcdrain(fd);
    if (options.shell) {
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            lend_shell_termios(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    pid_t pid = lend_spawn(argv, options, fd, fd, false);
    int result = pid < 0 ? -1 : lend_wait(pid);
    if (pid >= 0 && options.last_words) {
        const std::string words = options.last_words();
        for (size_t at = 0; at < words.size();) {
            const ssize_t n = ::write(fd, words.data() + at, words.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        tcdrain(fd);
    }
    fcntl(fd, F_SETFL, flags);
    // The child may have changed the line settings; ours come back, and the
    // modem-control lines are as they were before.
    apply_termios();
    apply_control();
    return result;
}

}  // namespace line
