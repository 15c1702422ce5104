// The serial back-end on a pseudo-terminal pair: the slave plays the port,
// the test holds the master as the far end of the cable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../support/line_peer.h"
#include "platform/line/factory.h"
#include "platform/line/serial_tty.h"

namespace {

// Owns both ends of a pseudo-terminal. The slave stays open here while the code under test opens
// it a second time by its name.
struct PtyPair {
    PtyPair() {
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // Non-blocking, so that read_master returns once nothing more is waiting, and a write to a
        // full terminal fails where it would otherwise wait.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        // A test may close the master early to play a lost cable. It then sets this to -1, so that
        // the number, which may by then belong to another file, is not closed twice.
        if (master >= 0)
            close(master);
        close(slave);
    }
    std::string read_master() {
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    speed_t slave_speed() const {
        // The settings belong to the terminal and not to a descriptor, so this one sees the speed
        // that was set through the other open of the same device.
        termios t{};
        tcgetattr(slave, &t);
        return cfgetospeed(&t);
    }
    int master = -1;
    int slave = -1;
    char name[128] = {};
};

TEST(LineSerial, MovesDataBothWaysAtTheProgrammedRate) {
    PtyPair pty;
    std::vector<std::string> notices;
    auto tty = std::make_unique<line::SerialTty>();
    // Installed before the device is opened, so that a notice given during opening would be
    // counted too.
    tty->set_notice([&](const std::string& text) { notices.push_back(text); });
    std::string error;
    ASSERT_EQ(tty->open_device(pty.name, {}, &error), 0) << error;
    // The rig takes over ownership below. This plain pointer stays usable for as long as the rig
    // lives.
    line::SerialTty* raw = tty.get();
    linetest::LineRig rig(std::move(tty));
    for (int32_t rate : {9600, 2400, 38400, 115200}) {
        rig.line().set_rate(rate);
        EXPECT_EQ(pty.slave_speed(), line::SerialTty::speed_for(rate)) << rate;
    }
    rig.line().set_control(true, true);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // The 256 values include those a terminal normally acts on, such as Ctrl-C, CR and the
    // flow-control characters. They arrive unchanged only if the port was put into raw mode.
    ASSERT_EQ(::write(pty.master, all.data(), all.size()), 256);
    ASSERT_TRUE(rig.until([&] { return rig.dte.size() >= 256; }));
    EXPECT_EQ(rig.dte, all);  // raw: no translation, no echo
    for (char c : all)
        rig.line().write(static_cast<uint8_t>(c));
    std::string far;
    // The bytes may come out in several parts, so each turn adds what is there until all 256 have
    // arrived.
    ASSERT_TRUE(rig.until([&] {
        far += pty.read_master();
        return far.size() >= 256;
    }));
    EXPECT_EQ(far, all);
    // A pty has no modem-control lines: said once, and carrier reads as on.
    rig.advance(100);
    // Exactly one notice, although the modem lines may be looked at on many turns.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("does not report modem-control lines"), std::string::npos);
    // Compares the three bits together: software that waits for carrier, CTS or DSR must be able
    // to work on a port that can't report them.
    EXPECT_EQ(raw->status() & (pc::kLineDCD | pc::kLineCTS | pc::kLineDSR),
              pc::kLineDCD | pc::kLineCTS | pc::kLineDSR);
}

TEST(LineSerial, HoldsWhatTheUartHasNotTaken) {
    PtyPair pty;
    std::string error;
    auto line = line::make_line(std::string("serial:") + pty.name, &error);
    ASSERT_NE(line, nullptr) << error;
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data.push_back(static_cast<char>(i * 13));
    size_t sent = 0;
    std::string got;
    int64_t now = 0;
    // The bound stops the test if bytes are lost. With one byte read per turn, the 20000 bytes
    // need at least 20000 turns.
    for (int loops = 0; loops < 200000 && got.size() < data.size(); ++loops) {
        if (sent < data.size()) {
            // Offers up to 1024 bytes a turn against the single byte read, so the terminal fills
            // up. A write that finds it full returns -1, leaves sent as it was, and the same bytes
            // are offered again on the next turn.
            ssize_t n =
                ::write(pty.master, data.data() + sent, std::min<size_t>(1024, data.size() - sent));
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        line->service(++now);
        uint8_t b = 0;
        if (line->read(&b))  // one byte per turn, like a slow UART
            got.push_back(static_cast<char>(b));
    }
    EXPECT_TRUE(got == data);
}

TEST(LineSerial, DeviceThatGoesAwayDropsCarrier) {
    auto pty = std::make_unique<PtyPair>();
    std::vector<std::string> notices;
    line::SerialTty tty;
    tty.set_notice([&](const std::string& text) { notices.push_back(text); });
    std::string error;
    ASSERT_EQ(tty.open_device(pty->name, {}, &error), 0) << error;
    tty.service(1);
    EXPECT_TRUE(tty.status() & pc::kLineDCD);
    // Closing the master hangs up the slave, which is how the port learns that its device is gone.
    close(pty->master);  // the far end of the cable is gone
    pty->master = -1;
    tty.service(100);
    EXPECT_FALSE(tty.status() & pc::kLineDCD);
    std::vector<pollfd> fds;
    // A descriptor in this state is always ready for poll, so leaving it in the list would make
    // the host's wait return at once, over and over.
    tty.collect_fds(fds);
    EXPECT_TRUE(fds.empty());  // no busy polling of a dead descriptor
    // The first notice is the one about missing modem-control lines, as in the first test, and the
    // second reports the loss.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[1].find("has gone"), std::string::npos);
}

TEST(LineFactory, ParsesOptionValues) {
    struct Case {
        const char* value;
        bool ok;
        // A part of the message is enough, so the wording around it may change. It is empty for
        // the values that must be accepted.
        const char* error_part;
    };
    const Case cases[] = {
        {"telnet:0", true, ""},
        {"tcp:127.0.0.1:0", true, ""},
        {"tcp:0,isdn,rate=9600", true, ""},
        {"telnet:localhost:0", true, ""},
        {"telnet:", false, "missing port"},
        {"telnet:abc", false, "bad port 'abc'"},
        {"tcp:70000", false, "bad port '70000'"},
        {"tcp:0,loud", false, "unknown option 'loud'"},
        {"tcp:0,rate=fast", false, "bad rate"},
        {"tcp:999.1.1.1:0", false, "not an IPv4 or IPv6 address"},
        {"tcp:example.org:0", false, "names are not looked up"},
        {"tcp:65536", false, "bad port '65536'"},
        {"tcp:0,telnet:127.0.0.1:0", true, ""},  // two ways in of one modem
        {"tcp:::1:0", false, "in brackets"},
        {"tcp:[::1]", false, "expected [IPv6]:PORT"},
        {"tcp:[::1]2323", false, "expected [IPv6]:PORT"},
        {"tcp:[fe80::1%lo]:0", false, "zone index"},
        {"tcp:[]:0", false, "missing address"},
        {"modem:1", false, "unknown line 'modem:1'"},
        {"serial:", false, "missing device"},
        {"serial:/nonexistent/ttyS9", false, "cannot open /nonexistent/ttyS9"},
        {"serial:/dev/null", false, "not a terminal"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto line = line::make_line(c.value, &error);
        // On success the port must be above 0 even where 0 was asked for, because the kernel has
        // chosen one by then. 65536 and 70000 are refused since a TCP port ends at 65535.
        EXPECT_EQ(line != nullptr, c.ok) << c.value;
        if (!c.ok)
            EXPECT_NE(error.find(c.error_part), std::string::npos) << c.value << ": " << error;
        else
            EXPECT_GT(line::line_listen_port(line.get()), 0) << c.value;
    }
    // A serial line needs a real terminal, so it is tried apart from the table. It has no
    // listening port and answers -1.
    PtyPair pty;
    std::string error;
    auto tty = line::make_line(std::string("serial:") + pty.name + ",rtscts", &error);
    ASSERT_NE(tty, nullptr) << error;
    EXPECT_EQ(line::line_listen_port(tty.get()), -1);
    std::string notice;
    line::line_set_notice(tty.get(), [&](const std::string& text) { notice = text; });
    // The notice is given on a turn of service, not when the receiver is installed, and it names
    // the device.
    tty->service(1);
    EXPECT_NE(notice.find(pty.name), std::string::npos);
}

// An IPv6 listener takes IPv6 callers; [::] takes IPv4 callers too.
TEST(LineFactory, ListensOnIpv6AndDualStack) {
    std::string error;
    // A machine without IPv6 is no failure of the code, so the test is skipped there with the
    // reason.
    auto only6 = line::make_line("tcp:[::1]:0", &error);
    if (!only6)
        GTEST_SKIP() << "no IPv6 loopback here: " << error;
    auto both = line::make_line("telnet:[::]:0", &error);
    ASSERT_NE(both, nullptr) << error;
    EXPECT_EQ(line::line_describe(only6.get(), ""),
              "tcp [::1]:" + std::to_string(line::line_listen_port(only6.get())) + "\n");
    // Tells whether a plain connection succeeds. The kernel completes it from the listener's
    // queue, so the line need not be serviced while this blocks.
    auto connects = [](const char* addr, int family, int port) {
        int fd = socket(family, SOCK_STREAM, 0);
        sockaddr_storage sa{};
        socklen_t len = 0;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, addr, &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&sa);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, addr, &a->sin_addr);
            len = sizeof *a;
        }
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0;
        close(fd);
        return ok;
    };
    EXPECT_TRUE(connects("::1", AF_INET6, line::line_listen_port(only6.get())));
    // A listener on [::1] is bound to that one address and must refuse IPv4, while the one on [::]
    // takes callers of both families.
    EXPECT_FALSE(connects("127.0.0.1", AF_INET, line::line_listen_port(only6.get())));
    EXPECT_TRUE(connects("127.0.0.1", AF_INET, line::line_listen_port(both.get())));
    EXPECT_TRUE(connects("::1", AF_INET6, line::line_listen_port(both.get())));
}

TEST(LineFactory, TwoListenersCannotShareAPort) {
    std::string error;
    auto first = line::make_line("tcp:0", &error);
    ASSERT_NE(first, nullptr);
    int port = line::line_listen_port(first.get());
    // The first line is still alive and holds the port, so the second must fail with a message,
    // even though it is of another kind.
    auto second = line::make_line("telnet:" + std::to_string(port), &error);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

}  // namespace
