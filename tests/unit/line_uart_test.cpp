// The virtual modem behind an emulated 8250, driven by the host's own serial
// driver and modem dialogue, with a real caller on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "platform/line/factory.h"
#include "platform/line/net_side.h"
#include "platform/line/output_burst.h"
#include "platform/pc/uart8250.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"
#include "support/line_peer.h"
#include "support/ssh_peer.h"
#include "support/test_machine.h"
#include "support/web_peer.h"

namespace {

using linetest::Caller;

bool response_has(const char* text) {
    return std::strstr(call_state.response, text) != nullptr;
}

// COM1 of a test machine with a virtual modem (tcp: or telnet:) behind it,
// opened by the driver as start-up does it.
struct ModemPort {
    explicit ModemPort(const std::string& kind, int32_t rate, bool isdn = false,
                       const line::LineSettings& settings = {}) {
        std::string error;
        auto line = line::make_line(kind + ":0" + (isdn ? ",isdn" : ""), &error, settings);
        EXPECT_NE(line, nullptr) << error;
        tcp_port = line::line_listen_port(line.get());
        tm.uart(1).attach(std::move(line));
        port = kvtest::open_host_port(rate, isdn);
    }
    ~ModemPort() {
        com_close(port);
        call_state.port = nullptr;
    }
    // The host's bring-up and idle loop: init, wait for RING, answer.
    void take_call(Caller& caller) {
        take_call([&] { return caller.dial(tcp_port); });
    }
    // The same for a caller whom `dial` brings in (by any way in).
    void take_call(const std::function<bool()>& dial) {
        modem_send("ATZ\r", 1000);
        delay_ms(1000);
        modem_read_response(5000);
        EXPECT_TRUE(response_has("OK")) << call_state.response;
        modem_send("ATE0V1Q0&C1&D2S0=0\r", 1000);
        delay_ms(1000);
        modem_read_response(5000);
        EXPECT_TRUE(response_has("OK")) << call_state.response;
        EXPECT_FALSE(com_carrier(port));
        ASSERT_TRUE(dial());
        bool rang = false;
        for (int i = 0; i < 200 && !rang; ++i) {
            modem_read_response(1000);
            rang = response_has("RING");
        }
        ASSERT_TRUE(rang);
        modem_send("ATA\r", 1000);
        call_state.response[0] = '\0';
        for (int i = 0; i < 9 && call_state.response[0] == '\0'; ++i)
            modem_read_response(10000);
        detect_connect_rate();
        EXPECT_EQ(call_state.connect_rate, host_config.baud_rate) << call_state.response;
        EXPECT_TRUE(com_carrier(port));
    }
    // Services the machine for a while of virtual time (and a little real time).
    void settle(Caller& caller, int64_t ms = 500) {
        for (int64_t t = 0; t < ms; t += 50) {
            delay_ms(50);
            caller.drain();
        }
    }

    kvtest::TestMachine tm;
    int tcp_port = -1;
    SerialPort* port = nullptr;
};

TEST(LineUart, CallAnsweredThroughTheDriverCarries64KiB) {
    ModemPort mp("tcp", 38400);
    Caller caller;
    mp.take_call(caller);
    modem_send("Welcome\r\n", 1000);
    com_drain(mp.port);
    for (int i = 0; i < 100 && caller.received.size() < 9; ++i)
        mp.settle(caller, 50);
    EXPECT_EQ(caller.received, "Welcome\r\n");

    std::string data;
    for (int i = 0; i < 65536; ++i)
        data.push_back(static_cast<char>((i * 11) ^ (i >> 7)));
    int fd = caller.fd();
    std::thread sender([fd, &data] {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    });
    // The host takes bytes from the driver's ring as they come, and the
    // clock moves on a millisecond whenever the ring is empty (a time-out
    // would measure the sender thread's real pace, not the emulation's).
    std::string got;
    for (int idle = 0; got.size() < data.size() && idle < 5'000'000;) {
        int16_t c = com_get(mp.port);
        if (c < 0) {
            ++idle;
            mp.tm.clock().advance(1);
            mp.tm.machine().service();
            continue;
        }
        got.push_back(static_cast<char>(c));
    }
    sender.join();
    size_t first = 0;
    while (first < got.size() && got[first] == data[first])
        ++first;
    ASSERT_EQ(got.size(), data.size()) << "first difference at " << first;
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(com_carrier(mp.port));
}

TEST(LineUart, HostHangsUpByDtrAndByEscape) {
    for (bool by_command : {false, true}) {
        ModemPort mp("telnet", 9600);
        host_config.hangup_defined = by_command ? 1 : 0;
        std::strcpy(host_config.hangup_string, by_command ? "ATH0\r" : "");
        Caller caller;
        mp.take_call(caller);
        call_state.response[0] = '\0';
        hang_up(mp.port);
        for (int i = 0; i < 200 && !caller.closed(); ++i)
            mp.settle(caller, 50);
        EXPECT_TRUE(caller.closed()) << by_command;
        EXPECT_FALSE(com_carrier(mp.port)) << by_command;
        // The modem is back in command state for the host's restart check.
        com_flush_input(mp.port);
        modem_send("AT\r", 1000);
        delay_ms(1000);
        modem_read_response(1000);
        EXPECT_TRUE(response_has("OK")) << by_command << ": " << call_state.response;
    }
}

TEST(LineUart, CallerHangingUpIsSeenAsNoCarrier) {
    ModemPort mp("tcp", 2400);
    Caller caller;
    mp.take_call(caller);
    caller.hang_up();
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        modem_read_response(1000);
        gone = response_has("NO CARRIER");
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(com_carrier(mp.port));
}

TEST(LineUart, RingIndicatorCadenceThenAnswerByAtaOrByDtrInIsdnMode) {
    for (bool isdn : {false, true}) {
        ModemPort mp("tcp", 9600, isdn);
        EXPECT_EQ((mp.tm.uart(1).mcr() & pc::MCR_DTR) != 0, !isdn);  // ISDN: held off while idle
        Caller caller;
        ASSERT_TRUE(caller.dial(mp.tcp_port));
        auto wait_ring = [&](bool on) {
            for (int i = 0; i < 1000; ++i) {
                if ((com_ring(mp.port) != 0) == on)
                    return true;
                delay_ms(10);
            }
            return false;
        };
        ASSERT_TRUE(wait_ring(true));
        int64_t first_on = mp.tm.now_ms();
        ASSERT_TRUE(wait_ring(false));
        int64_t off = mp.tm.now_ms();
        ASSERT_TRUE(wait_ring(true));
        int64_t second_on = mp.tm.now_ms();
        EXPECT_NEAR(static_cast<double>(off - first_on), 2000, 100) << isdn;
        EXPECT_NEAR(static_cast<double>(second_on - first_on), 6000, 100) << isdn;
        modem_read_response(1000);
        // A terminal adapter sends no RING text; a modem sent one per cycle.
        EXPECT_STREQ(call_state.response, isdn ? "" : "RINGRING");
        if (isdn) {
            disable();
            outportb(0x3FC, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
            enable();
        } else {
            modem_send("ATA\r", 1000);
        }
        bool carrier = false;
        for (int i = 0; i < 1000 && !carrier; ++i) {
            delay_ms(10);
            carrier = com_carrier(mp.port) != 0;
        }
        EXPECT_TRUE(carrier) << isdn;
        EXPECT_FALSE(com_ring(mp.port)) << isdn;
    }
}

std::string iac_doubled(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        out.push_back(c);
        if (c == '\xFF')
            out.push_back(c);
    }
    return out;
}

TEST(LineUart, AllByteValuesBothWaysAndABusyNoticeForASecondCaller) {
    const std::string offer("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x00\xFF\xFD\x00", 15);
    const std::string agree_binary("\xFF\xFB\x00\xFF\xFD\x00", 6);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    for (bool telnet : {false, true}) {
        ModemPort mp(telnet ? "telnet" : "tcp", 38400);
        Caller caller;
        mp.take_call(caller);
        mp.settle(caller, 100);
        // The telnet side negotiates as the connection opens; raw TCP says nothing.
        EXPECT_EQ(caller.received, telnet ? offer : "") << telnet;
        caller.received.clear();
        // On telnet the caller agrees to binary both ways, so CR passes as it is.
        caller.send(telnet ? agree_binary + iac_doubled(all) : all);
        std::string got;
        for (int16_t c; got.size() < all.size() && (c = com_read_timed(2000)) >= 0;)
            got.push_back(static_cast<char>(c));
        EXPECT_EQ(got, all) << telnet;
        for (char c : all)
            com_put_wait(static_cast<uint8_t>(c));
        com_drain(mp.port);
        const std::string wire = telnet ? iac_doubled(all) : all;
        for (int i = 0; i < 100 && caller.received.size() < wire.size(); ++i)
            mp.settle(caller, 50);
        EXPECT_EQ(caller.received, wire) << telnet;

        Caller second;
        ASSERT_TRUE(second.dial(mp.tcp_port));
        for (int i = 0; i < 100 && !second.closed(); ++i) {
            mp.settle(caller, 50);
            second.drain();
        }
        EXPECT_TRUE(second.closed()) << telnet;
        EXPECT_EQ(second.received, line::NetSide::kBusyNotice) << telnet;
        EXPECT_TRUE(com_carrier(mp.port)) << telnet;
        EXPECT_FALSE(caller.closed()) << telnet;
    }
}

// The caller's end of a call by any way in, and what reached it write by
// write: on a socket, what one pass of the machine brought (as a device of
// the machine it drains the socket on every pass, right after the UART and
// its line have had theirs); on the web page, one frame; on SSH, one read
// of the channel.
struct FarEnd : base::Device {
    FarEnd(std::string w, const pc::VirtualClock* c) : way(std::move(w)), clock(c) {}
    bool service(int64_t) override {
        if (way != "ssh")
            take();
        return false;
    }
    bool dial(int port) {
        if (way == "ssh") {
            // The key exchange and the shell request take real time.
            ssh.dial(port);
            for (int i = 0; i < 5000 && !ssh.shell() && !ssh.failed(); ++i) {
                delay_ms(1);
                usleep(1000);
            }
            return ssh.shell();
        }
        if (!caller.dial(port))
            return false;
        if (way == "web")
            caller.send(linetest::ws_upgrade(port, linetest::page_origin(port)));
        return true;
    }
    void take() {
        const size_t before = caller.received.size();
        caller.drain();
        if (caller.received.size() > before) {
            passes.push_back(caller.received.substr(before));
            arrived_us.push_back(clock->peek_us());
        }
    }
    std::vector<std::string> pieces() const {
        if (way == "ssh")
            return ssh.reads();
        if (way != "web")
            return passes;
        std::vector<std::string> frames;
        for (const linetest::ServerFrame& f : linetest::ws_server_frames(caller.received)) {
            if (f.opcode == 2)
                frames.push_back(f.payload);
        }
        return frames;
    }
    // What arrived after the first `from` pieces, waiting a while (of real
    // time, with the machine left alone) for `bytes` of it.
    std::vector<std::string> after(size_t from, size_t bytes) {
        std::vector<std::string> got;
        for (int i = 0; i < 2000; ++i) {
            if (way != "ssh")
                take();
            std::vector<std::string> all = pieces();
            got.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                       all.end());
            size_t n = 0;
            for (const std::string& p : got)
                n += p.size();
            if (n >= bytes)
                break;
            usleep(1000);
        }
        return got;
    }

    std::string way;
    const pc::VirtualClock* clock;
    Caller caller;
    linetest::SshCaller ssh;
    std::vector<std::string> passes;  // sockets: what each pass brought
    std::vector<int64_t> arrived_us;  // and when
};

// The program's port on each way in at 38400 bit/s, with the caller's end
// as a device of the machine.
struct BurstCall {
    explicit BurstCall(const std::string& way)
        : mp(way, 38400, false, settings(way)),
          far(mp.tm.machine().add(std::make_unique<FarEnd>(way, &mp.tm.clock()))) {
        mp.take_call([&] { return far->dial(mp.tcp_port); });
        mp.settle(far->caller, 100);  // the telnet offer, the WebSocket's head
    }
    line::LineSettings settings(const std::string& way) {
        line::LineSettings s;
        if (way == "ssh")
            s.ssh_host_key = keys.key();
        return s;
    }
    // Until the UART has sent all, serving the machine no further.
    void until_sent() {
        const uint16_t lsr = static_cast<uint16_t>(mp.port->base + pc::kRegLsr);
        uint8_t status = 0;
        for (int i = 0; i < 1'000'000 && ((status = inportb(lsr)) & pc::LSR_TEMT) == 0; ++i) {
        }
        ASSERT_NE(status & pc::LSR_TEMT, 0);
    }

    linetest::KeyDir keys;
    ModemPort mp;
    FarEnd* far;
};

class LineBurst : public testing::TestWithParam<std::string> {};

// A lone byte leaves as soon as the UART has sent it; a burst that the UART
// sends back to back while the machine catches up with it (as a machine that
// slept through part of a stream does) leaves in one write.
TEST_P(LineBurst, LoneByteAtOnceAndABurstInOneWrite) {
    BurstCall call(GetParam());
    size_t seen = call.far->pieces().size();
    com_put('x', call.mp.port);
    call.until_sent();
    std::vector<std::string> lone = call.far->after(seen, 1);
    EXPECT_EQ(lone, std::vector<std::string>{"x"});

    delay_ms(100);
    seen = call.far->pieces().size();
    const std::string burst = "0123456789abcdef";
    for (char c : burst)
        ASSERT_EQ(com_put(static_cast<uint8_t>(c), call.mp.port), 0);
    const int64_t char_us = 10 * 1000000 / 38400;
    call.mp.tm.clock().advance_us(static_cast<int64_t>(burst.size() + 2) * char_us);
    call.until_sent();
    EXPECT_EQ(call.far->after(seen, burst.size()), std::vector<std::string>{burst});
}

INSTANTIATE_TEST_SUITE_P(EachWayIn, LineBurst, testing::Values("telnet", "tcp", "web", "ssh"),
                         [](const testing::TestParamInfo<std::string>& way) { return way.param; });

// A stream the machine serves in time leaves in pieces no more than a burst
// apart, each byte at most a burst (and the millisecond the machine is
// served to) behind the UART.
TEST(LineBurst, StreamLeavesInBurstsAFewMillisecondsBehind) {
    BurstCall call("tcp");
    call.far->passes.clear();
    call.far->arrived_us.clear();
    std::string stream;
    for (int i = 0; i < 256; ++i)
        stream.push_back(static_cast<char>('A' + i % 26));
    const int64_t char_us = 10 * 1000000 / 38400;
    const int64_t start_us = call.mp.tm.clock().peek_us();
    for (char c : stream)
        com_put_wait(static_cast<uint8_t>(c));
    call.until_sent();
    ASSERT_EQ(call.far->after(0, stream.size()).size(), call.far->passes.size());
    std::string got;
    for (size_t p = 0; p < call.far->passes.size(); ++p) {
        // Byte i left the UART (i + 1) character times after the start.
        const int64_t first_left = start_us + static_cast<int64_t>(got.size() + 1) * char_us;
        EXPECT_LE(call.far->arrived_us[p] - first_left, (line::OutputBurst::kBurstMs + 1) * 1000)
            << "piece " << p;
        got += call.far->passes[p];
    }
    EXPECT_EQ(got, stream);
    const int64_t stream_ms = static_cast<int64_t>(stream.size()) * char_us / 1000;
    EXPECT_LE(static_cast<int64_t>(call.far->passes.size()),
              stream_ms / line::OutputBurst::kBurstMs + 2);
}

}  // namespace
