// The virtual modem through the Line interface, with real callers on
// 127.0.0.1 (tcp: and telnet:). Time for the modem is the rig's clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/line_peer.h"
#include "platform/line/factory.h"
#include "platform/line/net_side.h"
#include "platform/line/virtual_modem.h"

namespace {

using linetest::Caller;
using linetest::LineRig;

// Records a failure but still returns the null line when the text is refused: gtest's fatal ASSERT
// macros need a void function, and this one returns a value.
std::unique_ptr<pc::Line> make(const std::string& value) {
    std::string error;
    auto line = line::make_line(value, &error);
    EXPECT_NE(line, nullptr) << error;
    return line;
}

// The length is given because the offer holds NUL bytes. Built from a plain C string it would stop
// at the first one, after 11 of its 15 bytes. These are five commands of three bytes each, and the
// last two are the ones the client answers when it agrees to binary mode below.
const std::string kTelnetOffer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00", 15);

// A rig with the modem set up as the host does it, and a caller on line.
struct Call {
    // Port 0 lets the kernel choose a free port, so the number to dial is asked from the line
    // afterwards. Echo is switched off first, and the echo of that command is cleared, so that
    // later comparisons of dte see what the modem itself sends and not the typed commands.
    explicit Call(const std::string& kind) : rig(make(kind + ":127.0.0.1:0")) {
        rig.line().set_rate(2400);
        rig.line().set_control(true, true);
        rig.add(&caller);
        rig.type("ATE0\r");
        rig.dte.clear();
        EXPECT_TRUE(caller.dial(line::line_listen_port(rig.get())));
        EXPECT_TRUE(rig.until([&] { return rig.dte_has("RING"); }));
        rig.type("ATA\r");
        // Waits for the whole line with its CR LF. If it stopped at the word CONNECT, the rest
        // could arrive after the clear and spoil the exact comparisons in the tests.
        EXPECT_TRUE(rig.until([&] { return rig.dte_has("CONNECT 2400\r\n"); }));
        rig.dte.clear();
    }
    bool dcd() const { return (rig.status() & pc::kLineDCD) != 0; }
    // Declared before the rig, so it is destroyed after it: the rig was handed this object's
    // address.
    Caller caller;
    LineRig rig;
};

TEST(LineModem, RingsForACallerAndAnswers) {
    LineRig rig(make("tcp:0"));
    rig.line().set_rate(9600);
    rig.line().set_control(true, true);
    Caller caller;
    rig.add(&caller);
    ASSERT_GT(line::line_listen_port(rig.get()), 0);
    rig.type("AT\r");
    // Echo is still on in this test, so the typed command and its CR come back ahead of the framed
    // OK.
    EXPECT_EQ(rig.dte, "AT\r\r\nOK\r\n");
    rig.dte.clear();
    ASSERT_TRUE(caller.dial(line::line_listen_port(rig.get())));
    ASSERT_TRUE(rig.until([&] { return rig.dte_has("RING"); }));
    EXPECT_EQ(rig.dte, "\r\nRING\r\n");
    EXPECT_TRUE(rig.status() & pc::kLineRI);
    // The ring indicator follows the ring's cadence on the rig's clock: off again after 2500 ms,
    // and on with a second RING after 3500 ms more, 6000 ms in all.
    rig.advance(2500);
    EXPECT_FALSE(rig.status() & pc::kLineRI);
    rig.advance(3500);
    EXPECT_EQ(rig.dte, "\r\nRING\r\n\r\nRING\r\n");
    EXPECT_TRUE(rig.status() & pc::kLineRI);
    // Ringing is not yet a call: carrier must stay off until ATA has connected the two ends.
    EXPECT_FALSE(rig.status() & pc::kLineDCD);
    rig.dte.clear();
    rig.type("ATA\r");
    EXPECT_TRUE(rig.until([&] { return rig.dte_has("\r\nCONNECT 9600\r\n"); }));
    EXPECT_TRUE(rig.status() & pc::kLineDCD);
    EXPECT_FALSE(rig.status() & pc::kLineRI);
}

TEST(LineModem, CallerWhoGivesUpStopsTheRinging) {
    LineRig rig(make("tcp:0"));
    Caller caller;
    rig.add(&caller);
    ASSERT_TRUE(caller.dial(line::line_listen_port(rig.get())));
    ASSERT_TRUE(rig.until([&] { return rig.dte_has("RING"); }));
    caller.hang_up();
    // The end of the ringing sends no text to the computer, so there is nothing in dte to wait
    // for. The test looks at the state of the Hayes interpreter instead, which needs the concrete
    // modem class.
    auto* modem = dynamic_cast<line::VirtualModem*>(rig.get());
    ASSERT_TRUE(
        rig.until([&] { return modem->hayes().state() == line::HayesModem::State::kIdle; }));
    rig.dte.clear();
    // Twelve seconds is room for two more rings at the cadence seen in the test above, so an empty
    // dte shows that the ringing has really stopped.
    rig.advance(12000, 100);
    EXPECT_EQ(rig.dte, "");
    EXPECT_FALSE(rig.status() & pc::kLineRI);
    // Answering when nobody is calling must report a failed connection and not wait for one.
    rig.type("ATA\r");
    EXPECT_TRUE(rig.dte_has("NO CARRIER"));
}

TEST(LineModem, TcpCarriesAllByteValuesBothWays) {
    Call call("tcp");
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // Sent twice, so that 0x00 also follows 0xFF directly: over plain TCP neither may be taken as
    // a command or dropped.
    call.caller.send(all + all);
    ASSERT_TRUE(call.rig.until([&] { return call.rig.dte.size() >= 512; }));
    EXPECT_EQ(call.rig.dte, all + all);
    for (char c : all)
        call.rig.line().write(static_cast<uint8_t>(c));
    ASSERT_TRUE(call.rig.until([&] { return call.caller.received.size() >= 256; }));
    EXPECT_EQ(call.caller.received, all);
}

TEST(LineModem, TelnetNegotiatesAndDoublesIac) {
    Call call("telnet");
    // The offer goes out ahead of any data. It is waited for, checked and cleared here so that the
    // later comparisons hold data bytes alone.
    ASSERT_TRUE(call.rig.until([&] { return call.caller.received.size() >= kTelnetOffer.size(); }));
    EXPECT_EQ(call.caller.received, kTelnetOffer);
    call.caller.received.clear();
    // Before binary mode is agreed: CR NUL and CR LF arrive as CR; a lone CR
    // we send goes out as CR NUL.
    call.caller.send(std::string("a\r\0b\r\nc\xFF\xFF", 9));
    // Nine bytes on the wire become six: a, CR from CR NUL, b, CR from CR LF, c, and one 0xFF from
    // the doubled pair.
    ASSERT_TRUE(call.rig.until([&] { return call.rig.dte.size() >= 6; }));
    EXPECT_EQ(call.rig.dte, "a\rb\rc\xFF");
    call.rig.dte.clear();
    for (char c : std::string("x\ry\r\n\xFF"))
        call.rig.line().write(static_cast<uint8_t>(c));
    // Six bytes written become eight. The CR before y gains a NUL, the CR that has an LF after it
    // goes out unchanged, and the 0xFF is doubled.
    ASSERT_TRUE(call.rig.until([&] { return call.caller.received.size() >= 8; }));
    EXPECT_EQ(call.caller.received, std::string("x\r\0y\r\n\xFF\xFF", 8));
    call.caller.received.clear();
    // The client agrees to binary both ways: CR NUL is data now, IAC still doubled.
    call.caller.send(std::string("\xFF\xFD\x00\xFF\xFB\x00", 6));
    // Gives the modem a turn to take in the agreement before the next bytes are sent, since the
    // same CR NUL is read differently before and after it.
    call.rig.advance(50);
    call.caller.send(std::string("\r\0\xFF\xFF\x01", 5));
    // Five bytes become four: the NUL after CR is now kept, and only the doubled 0xFF is folded
    // into one.
    ASSERT_TRUE(call.rig.until([&] { return call.rig.dte.size() >= 4; }));
    EXPECT_EQ(call.rig.dte, std::string("\r\0\xFF\x01", 4));
    for (char c : std::string("\r\x05\xFF", 3))
        call.rig.line().write(static_cast<uint8_t>(c));
    // Three bytes become four. The CR goes out without a NUL, although no LF follows it, and the
    // 0xFF is still doubled.
    ASSERT_TRUE(call.rig.until([&] { return call.caller.received.size() >= 4; }));
    EXPECT_EQ(call.caller.received, std::string("\r\x05\xFF\xFF", 4));
}

TEST(LineModem, CallerHangingUpDropsCarrierAfterItsLastBytes) {
    Call call("tcp");
    EXPECT_TRUE(call.dcd());
    call.caller.send("bye");
    // The end of the stream follows straight after the data. The exact comparison below needs both
    // parts in order: carrier may drop only once the bytes already received have been handed to
    // the computer.
    call.caller.hang_up();
    ASSERT_TRUE(call.rig.until([&] { return call.rig.dte_has("NO CARRIER"); }));
    EXPECT_EQ(call.rig.dte, "bye\r\nNO CARRIER\r\n");
    EXPECT_FALSE(call.dcd());
}

TEST(LineModem, EscapeThenHangUpClosesTheConnection) {
    Call call("telnet");
    // The escape counts only with silence on both sides of it. 1100 ms lies just above the usual
    // guard time of one second, so a pause is needed before the three characters as well as after
    // them.
    call.rig.advance(1100, 100);
    call.rig.type("+++");
    call.rig.advance(1100, 100);
    EXPECT_EQ(call.rig.dte, "\r\nOK\r\n");
    // The escape leads to command mode with the call still up, so carrier stays on and ATO can
    // return to the data.
    EXPECT_TRUE(call.dcd());
    call.rig.type("ATO\r");
    EXPECT_TRUE(call.rig.dte_has("CONNECT 2400"));
    call.rig.advance(1100, 100);
    call.rig.type("+++");
    call.rig.advance(1100, 100);
    // Drops the OK of the second escape, so that the next comparison sees the answer to ATH alone.
    call.rig.dte.clear();
    call.rig.type("ATH\r");
    EXPECT_EQ(call.rig.dte, "\r\nOK\r\n");
    EXPECT_FALSE(call.dcd());
    ASSERT_TRUE(call.rig.until([&] { return call.caller.closed(); }));
    // The caller saw the escape characters (as through a real modem), nothing of the commands.
    EXPECT_EQ(call.caller.received, kTelnetOffer + "++++++");
}

TEST(LineModem, DtrDropHangsUp) {
    Call call("tcp");
    call.rig.line().write('!');
    // Takes DTR away right after the byte was written, with no turn of the rig in between, so the
    // byte is still on its way when the hang-up comes.
    call.rig.line().set_control(false, true);
    EXPECT_FALSE(call.dcd());
    ASSERT_TRUE(call.rig.until([&] { return call.caller.closed(); }));
    EXPECT_EQ(call.caller.received, "!");  // what was queued still went out
}

TEST(LineModem, SecondCallerHearsBusyAndIsLetGo) {
    // The line counts as taken from the first ring on, so the second caller must be turned away
    // both while the first is still ringing and after it has been answered.
    for (bool answered : {false, true}) {
        LineRig rig(make("telnet:0"));
        rig.line().set_control(true, true);
        Caller first;
        Caller second;
        rig.add(&first);
        rig.add(&second);
        int port = line::line_listen_port(rig.get());
        ASSERT_TRUE(first.dial(port));
        ASSERT_TRUE(rig.until([&] { return rig.dte_has("RING"); }));
        if (answered) {
            rig.type("ATA\r");
            ASSERT_TRUE(rig.dte_has("CONNECT"));
        }
        ASSERT_TRUE(second.dial(port));
        ASSERT_TRUE(rig.until([&] { return second.closed(); }));
        // Compares the whole of what arrived: the refused caller gets the notice without the
        // option offer in front of it.
        EXPECT_EQ(second.received, line::NetSide::kBusyNotice);
        EXPECT_FALSE(first.closed());
        // The first caller is sent the offer on arrival and not on answer, so both passes expect
        // it, with nothing of the other caller's notice mixed in.
        EXPECT_EQ(first.received, kTelnetOffer);
    }
}

TEST(LineModem, FastCallerSends64KiBComplete) {
    for (const char* kind : {"tcp", "telnet"}) {
        Call call(kind);
        std::string data;
        // Since 7 is odd, each block of 256 bytes holds every value once, and i / 256 shifts each
        // block by one from the last. A block lost or sent twice therefore shows up as a
        // difference.
        for (int i = 0; i < 65536; ++i)
            data.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
        std::string wire;
        // The data holds 0xFF once in each of its 256 blocks, so doubling adds 256 bytes. With the
        // three bytes of the binary command the telnet stream comes to 65795 bytes.
        for (char c : data) {
            wire.push_back(c);
            if (std::string(kind) == "telnet" && c == '\xFF')
                wire.push_back(c);
        }
        if (std::string(kind) == "telnet")
            wire = std::string("\xFF\xFB\x00", 3) + wire;  // binary, so CRs pass unchanged
        int fd = call.caller.fd();
        // Sends on a thread of its own because the data may outgrow the socket buffers, and the
        // sender can then go on only while the loop below keeps reading. It uses just the
        // descriptor and the string, both of which outlive the join.
        std::thread sender([fd, &wire] {
            size_t done = 0;
            while (done < wire.size()) {
                // MSG_NOSIGNAL turns a closed connection into an error return, where SIGPIPE would
                // end the whole test program.
                ssize_t n = ::send(fd, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += static_cast<size_t>(n);
            }
        });
        // The UART takes a byte at a time, whenever it likes.
        bool done = false;
        // The bound ends the test even if bytes go missing. At 64 bytes a turn at most, the 65536
        // bytes take at least 1024 turns.
        for (int loops = 0; loops < 200000 && !done; ++loops) {
            call.rig.now_ms += 1;
            call.rig.service();
            uint8_t b = 0;
            for (int i = 0; i < 64 && call.rig.line().read(&b); ++i)
                call.rig.dte.push_back(static_cast<char>(b));
            done = call.rig.dte.size() >= data.size();
            // A short sleep now and then gives the sending thread time to run.
            if (loops % 64 == 0)
                usleep(100);
        }
        sender.join();
        // Finds where the two strings part, for the failure message. The contents are then
        // compared through EXPECT_TRUE, which does not print 64 KiB of binary data.
        size_t first = 0;
        while (first < data.size() && first < call.rig.dte.size() &&
               data[first] == call.rig.dte[first])
            ++first;
        ASSERT_EQ(call.rig.dte.size(), data.size()) << kind << " first difference at " << first;
        EXPECT_TRUE(call.rig.dte == data) << kind;
    }
}

}  // namespace

// Resident memory of this process, in bytes.
size_t resident_bytes() {
    long pages = 0;
    long resident = 0;
    // The first two fields are the total and the resident size in pages, hence the multiplication
    // by the page size below. If the file can't be opened or read, the result is 0.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The memory the process uses: under the sanitizer, what is allocated (its
// allocator keeps freed memory resident on purpose); else what is resident.
size_t memory_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return resident_bytes();
#endif
}

TEST(LineModem, OptionRequestsFromACallerWhoNeverReadsStayBounded) {
    constexpr size_t kFlood = size_t{100} << 20;
    constexpr size_t kMiB = size_t{1} << 20;
    const size_t before = memory_in_use();
    {
        // Lives in a block of its own so that the caller, the modem and their buffers are
        // destroyed before memory is measured again.
        Call call("telnet");
        // IAC DO for an option we refuse: each one earns an IAC WONT reply.
        std::string chunk;
        // 20000 requests of three bytes make a chunk of 60000 bytes, sent over and over.
        for (int i = 0; i < 20000; ++i)
            chunk += std::string("\xFF\xFD\x27", 3);
        int fd = call.caller.fd();
        size_t sent = 0;
        size_t peak = 0;
        // Until the flood is out, or the host has long stopped taking it.
        for (int stuck = 0; sent < kFlood && stuck < 2000;) {
            // Must not block: the host that has to empty this socket runs on the same thread, a
            // few lines further down.
            ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                stuck = 0;
            } else {
                // Counts refusals in a row, since any progress sets it back to zero. 2000 turns
                // without a byte taken mean that the host has stopped reading for good.
                ++stuck;
            }
            call.rig.now_ms += 1;
            call.rig.service();
            // Measured on each turn, because a backlog that grew and was given back would not show
            // at the end.
            peak = std::max(peak, memory_in_use());
        }
        EXPECT_LT(sent, kFlood);  // the host stopped reading this caller
        // Each three-byte request earns a three-byte reply, so without a bound the replies to the
        // flood could pile up to about as many bytes as the flood itself.
        EXPECT_LT(peak - before, 16 * kMiB) << "sent " << sent;
        call.rig.line().set_control(false, false);  // hang up
        // The caller never reads, so the replies still queued can't drain. Moving the clock past
        // the linger time lets the modem give the connection up.
        call.rig.advance(line::NetSide::kLingerMs + 100, 100);
    }
    const size_t after = memory_in_use();
    // The sizes are unsigned. Taking the smaller of the two as the base gives 0 when memory has
    // shrunk, where a plain subtraction would wrap to a huge number.
    EXPECT_LT(after - std::min(before, after), 2 * kMiB);
}

TEST(LineModem, ACallerNeverAnsweredHearsNoCarrierAfterS7) {
    LineRig rig(make("telnet:0"));
    rig.line().set_control(true, true);
    Caller caller;
    rig.add(&caller);
    ASSERT_TRUE(caller.dial(line::line_listen_port(rig.get())));
    ASSERT_TRUE(rig.until([&] { return rig.dte_has("RING"); }));
    // 49 seconds and then 1.1 more bracket a limit of 50 seconds: the caller must still be
    // connected before it and let go after it.
    rig.advance(49000, 100);
    EXPECT_FALSE(caller.closed());
    rig.advance(1100, 100);
    ASSERT_TRUE(rig.until([&] { return caller.closed(); }));
    EXPECT_EQ(caller.received, kTelnetOffer + "\r\nNO CARRIER\r\n");
    rig.dte.clear();
    rig.advance(12000, 100);
    EXPECT_EQ(rig.dte, "");  // the ringing has stopped
    EXPECT_FALSE(rig.status() & pc::kLineRI);
}

TEST(LineModem, ABurstOfCallersIsTakenAtOnce) {
    constexpr size_t kCallers = 500;
    LineRig rig(make("tcp:0"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(line::line_listen_port(rig.get())));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> callers;
    for (size_t i = 0; i < kCallers; ++i) {
        // Non-blocking, so that one thread can start all the connections without waiting for any,
        // and so that the recv loop further down returns when nothing has arrived.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        callers.push_back({fd, POLLOUT, 0});
    }
    // Before the host has accepted any, the listener's queue holds them all:
    // every connection is made, none waits for a retry of its SYN.
    poll(callers.data(), callers.size(), 0);
    size_t connected = 0;
    // A refused socket can report POLLOUT too, so it counts as connected only without an error or
    // hang-up flag.
    for (const pollfd& p : callers)
        connected += (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
    EXPECT_EQ(connected, kCallers);
    // One rings; every other hears the busy notice and is let go.
    std::vector<std::string> heard(kCallers);
    size_t let_go = 0;
    EXPECT_TRUE(rig.until([&] {
        for (size_t i = 0; i < kCallers; ++i) {
            char buf[256];
            ssize_t n;
            // Reads each open socket until it would block, which returns -1, or until its end,
            // which returns 0. A closed one is marked with -1 so that it is neither read nor
            // counted again.
            while (callers[i].fd >= 0 && (n = ::recv(callers[i].fd, buf, sizeof buf, 0)) >= 0) {
                if (n == 0) {
                    close(callers[i].fd);
                    callers[i].fd = -1;
                    ++let_go;
                    break;
                }
                heard[i].append(buf, static_cast<size_t>(n));
            }
        }
        // 499 of the 500 must be let go. The test does not assume which caller gets the line.
        return let_go == kCallers - 1;
    }));
    EXPECT_TRUE(rig.dte_has("RING"));
    for (size_t i = 0; i < kCallers; ++i) {
        if (callers[i].fd < 0)
            EXPECT_EQ(heard[i], line::NetSide::kBusyNotice);
        else
            close(callers[i].fd);
    }
}
