// The virtual modem behind an emulated 8250, driven by the host's own serial
// driver and modem dialogue, with a real caller on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <thread>

#include "config/tables.h"
#include "console/modem.h"
#include "console/timer.h"
#include "platform/line/factory.h"
#include "platform/line/net_side.h"
#include "platform/pc/uart8250.h"
#include "platform/ports.h"
#include "serial/com.h"
#include "support/host_port.h"
#include "support/line_peer.h"
#include "support/test_machine.h"

namespace {

using linetest::Caller;

bool response_has(const char* text) {
    return std::strstr(call_state.response, text) != nullptr;
}

// COM1 of a test machine with a virtual modem (tcp: or telnet:) behind it,
// opened by the driver as start-up does it.
struct ModemPort {
    explicit ModemPort(const std::string& kind, int32_t rate, bool isdn = false) {
        std::string error;
        auto line = pc::make_line(kind + ":0" + (isdn ? ",isdn" : ""), &error);
        EXPECT_NE(line, nullptr) << error;
        tcp_port = pc::line_listen_port(line.get());
        tm.uart(1).attach(std::move(line));
        port = kvtest::open_host_port(rate, isdn);
    }
    ~ModemPort() {
        com_close(port);
        call_state.port = nullptr;
    }
    // The host's bring-up and idle loop: init, wait for RING, answer.
    void take_call(Caller& caller) {
        modem_send("ATZ\r", 1000);
        delay_ms(1000);
        modem_read_response(5000);
        EXPECT_TRUE(response_has("OK")) << call_state.response;
        modem_send("ATE0V1Q0&C1&D2S0=0\r", 1000);
        delay_ms(1000);
        modem_read_response(5000);
        EXPECT_TRUE(response_has("OK")) << call_state.response;
        EXPECT_FALSE(com_carrier(port));
        ASSERT_TRUE(caller.dial(tcp_port));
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
        EXPECT_EQ(second.received, pc::NetSide::kBusyNotice) << telnet;
        EXPECT_TRUE(com_carrier(mp.port)) << telnet;
        EXPECT_FALSE(caller.closed()) << telnet;
    }
}

}  // namespace
