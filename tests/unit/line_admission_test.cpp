// Who may hold a connection to the virtual modem's ways in: connections that
// have not reached the modem are limited per source and in all (the oldest
// goes to make room), and failed logons hold their source address back. Real
// connections on loopback addresses of their own; the modem's time is the
// rig's clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

#include "../support/line_peer.h"
#include "../support/ssh_peer.h"
#include "../support/web_peer.h"
#include "platform/line/admission.h"
#include "platform/line/logon_throttle.h"
#include "platform/line/net_side.h"
#include "platform/line/ssh_side.h"
#include "platform/line/virtual_modem.h"
#include "platform/line/web_side.h"

namespace {

using linetest::Caller;
using linetest::LineRig;

TEST(LineAdmission, TheOldestOfTheSourceGoesElseTheOldestOfAllAndNeverTheCaller) {
    const line::PreCallLimits limits{2, 4};
    const struct {
        const char* what;
        std::vector<const char*> held;  // oldest first; nullptr: the caller
        const char* source;
        std::ptrdiff_t victim;
    } cases[] = {
        {"room for both", {"a", "b"}, "a", -1},
        {"the source is full", {"b", "a", "c", "a"}, "a", 1},
        {"the source is full; the caller is not counted", {nullptr, "a", "a"}, "a", 1},
        {"all are full", {"b", "c", "a", "d"}, "e", 0},
        {"all are full but the caller", {nullptr, "b", "c", "a", "d"}, "e", 1},
        {"the caller alone is not a reason", {nullptr, nullptr, "b"}, "a", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (const char* h : c.held)
            names.emplace_back(h != nullptr ? h : "");
        auto source_of = [&](size_t i) -> const std::string* {
            return c.held[i] != nullptr ? &names[i] : nullptr;
        };
        EXPECT_EQ(line::precall_victim(c.held.size(), source_of, c.source, limits), c.victim);
    }
}

TEST(LineAdmission, ACallerCountsUnderItsAddressOrItsIpv6Network) {
    const struct {
        int family;
        const char* address;
        const char* shown;
        const char* source;
    } cases[] = {
        {AF_INET, "192.0.2.7", "192.0.2.7", "192.0.2.7"},
        {AF_INET6, "::ffff:192.0.2.7", "192.0.2.7", "192.0.2.7"},  // dual-stack listener
        {AF_INET6, "2001:db8:1:2:aa:bb:cc:dd", "2001:db8:1:2:aa:bb:cc:dd", "2001:db8:1:2::/64"},
        {AF_INET6, "::1", "::1", "::/64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        sockaddr_storage from{};
        if (c.family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&from);
            in->sin_family = AF_INET;
            in->sin_port = htons(4242);
            ASSERT_EQ(inet_pton(AF_INET, c.address, &in->sin_addr), 1);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&from);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(4242);
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
        }
        line::PeerAddress peer = line::peer_address(from);
        EXPECT_EQ(peer.address, c.shown);
        EXPECT_EQ(peer.source, c.source);
        EXPECT_EQ(peer.port, 4242);
    }
}

TEST(LineAdmission, ThreeFailuresWithinTheWindowHoldTheAddressForTheWindow) {
    constexpr int64_t kMin = 60000;
    line::LogonThrottle t;  // 3 within 10 minutes by default
    EXPECT_FALSE(t.failed("a", 0));
    EXPECT_FALSE(t.failed("a", 4 * kMin));
    EXPECT_FALSE(t.failed("b", 5 * kMin));   // another address counts apart
    EXPECT_FALSE(t.failed("a", 10 * kMin));  // the first has expired
    EXPECT_TRUE(t.failed("a", 13 * kMin));   // three within ten minutes
    EXPECT_TRUE(t.holds("a", 13 * kMin));
    EXPECT_FALSE(t.holds("b", 13 * kMin));
    EXPECT_TRUE(t.holds("a", 23 * kMin - 1));
    EXPECT_FALSE(t.holds("a", 23 * kMin));   // held for ten minutes
    EXPECT_FALSE(t.failed("a", 23 * kMin));  // and counted afresh

    line::LogonThrottle off;
    off.configure({0, 10 * kMin});
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(off.failed("a", i));
    EXPECT_FALSE(off.holds("a", 10));
}

// How a way in shows that it has taken a connection in: what it sends first
// (telnet and tcp turn it away with the busy notice while a caller holds the
// line; SSH says its version), or nothing (the web page waits for a request).
struct Way {
    const char* name;
    line::PreCallLimits limits;
    bool held_by_a_caller;
    const char* greeting;
};

const Way kWays[] = {
    {"telnet", line::NetSide::kLimits, true, line::NetSide::kBusyNotice},
    {"tcp", line::NetSide::kLimits, true, line::NetSide::kBusyNotice},
    {"ssh", line::SshSide::kLimits, false, "SSH-2.0-"},
    {"web", line::WebSide::kLimits, false, nullptr},
};

// A call still rings through a way in whose connections are at their caps.
bool rings(const Way& way, LineRig& rig, int port) {
    if (std::string(way.name) == "ssh") {
        linetest::SshCaller caller;
        caller.dial(port);
        return rig.until([&] { return rig.dte_has("RING"); });
    }
    Caller caller;
    if (!caller.dial(port))
        return false;
    caller.send(linetest::ws_upgrade(port, linetest::page_origin(port)));
    return rig.until([&] { return rig.dte_has("RING"); });
}

TEST(LineAdmission, EveryWayInLimitsConnectionsPerSourceAndInAll) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        linetest::KeyDir keys;
        line::LineSettings settings;
        settings.ssh_host_key = keys.key();
        line::VirtualModem* modem = nullptr;
        auto rig = linetest::modem_rig(std::string(way.name) + ":127.0.0.1:0", &modem, settings);
        line::CallerSide* side = modem->sides().side(0);
        const int port = side->bound_port();
        Caller holder;
        size_t base = 0;
        if (way.held_by_a_caller) {
            rig->add(&holder);
            ASSERT_TRUE(holder.dial(port));
            ASSERT_TRUE(rig->until([&] { return rig->dte_has("RING"); }));
            base = 1;
        }
        linetest::Swarm swarm;
        // One more from `source`; `victim` is the one that must go for it.
        auto arrive = [&](const char* source, int victim) {
            const int i = swarm.size();
            const size_t before = side->connections();
            swarm.dial(port, 1, source);
            return rig->until([&] {
                if (victim >= 0 && way.greeting == nullptr)
                    return swarm.is_closed(victim);
                if (way.greeting == nullptr)
                    return side->connections() == before + 1;
                return swarm.received(i).rfind(way.greeting, 0) == 0;
            });
        };
        const size_t per_source = way.limits.per_source;
        const size_t total = way.limits.total;
        // One source: its oldest go once it holds its share.
        for (size_t i = 0; i < per_source; ++i)
            ASSERT_TRUE(arrive("127.0.0.2", -1)) << i;
        ASSERT_TRUE(arrive("127.0.0.2", 0));
        ASSERT_TRUE(arrive("127.0.0.2", 1));
        EXPECT_EQ(side->connections(), base + per_source);
        // Many sources: once all are held, the oldest of all goes.
        char source[32];
        for (size_t k = 1; k <= total - per_source; ++k) {
            snprintf(source, sizeof source, "127.0.1.%zu", k);
            ASSERT_TRUE(arrive(source, -1)) << source;
        }
        EXPECT_EQ(side->connections(), base + total);
        ASSERT_TRUE(arrive("127.0.2.1", 2));
        EXPECT_EQ(side->connections(), base + total);
        if (way.greeting == nullptr || std::string(way.name) == "ssh") {
            for (int i = 0; i < swarm.size(); ++i)
                EXPECT_EQ(swarm.is_closed(i), i <= 2) << i;
        }
        if (way.held_by_a_caller) {
            EXPECT_FALSE(holder.closed());
            rig->type("ATA\r");
            EXPECT_TRUE(rig->until([&] { return rig->dte_has("CONNECT"); }));
        } else {
            EXPECT_TRUE(rings(way, *rig, port));
        }
    }
}

// On telnet the connection is the caller from its arrival: it takes no room
// from the connections on their way out, but once the call ends its last
// words count among them.
TEST(LineAdmission, AnEndedCallsLastWordsMakeRoomAndANewCallerTakesNone) {
    line::VirtualModem* modem = nullptr;
    auto rig = linetest::modem_rig("telnet:127.0.0.1:0", &modem);
    line::CallerSide* side = modem->sides().side(0);
    const int port = side->bound_port();
    const size_t total = line::NetSide::kLimits.total;
    Caller first;
    ASSERT_TRUE(first.dial(port, "127.0.0.2"));
    ASSERT_TRUE(rig->until([&] { return rig->dte_has("RING"); }));
    linetest::Swarm swarm;
    char source[32];
    for (size_t k = 1; k <= total; ++k) {
        snprintf(source, sizeof source, "127.0.1.%zu", k);
        const int i = swarm.size();
        swarm.dial(port, 1, source);
        ASSERT_TRUE(rig->until([&] { return swarm.received(i) == line::NetSide::kBusyNotice; }))
            << source;
    }
    EXPECT_EQ(side->connections(), 1 + total);
    rig->type("ATA\r");
    ASSERT_TRUE(rig->until([&] { return rig->dte_has("CONNECT"); }));
    testing::internal::CaptureStderr();
    rig->line().set_control(false, true);  // the host hangs up
    rig->advance(100);
    rig->line().set_control(true, true);
    EXPECT_EQ(side->connections(), total);
    Caller second;
    ASSERT_TRUE(second.dial(port, "127.0.0.3"));
    ASSERT_TRUE(rig->until([&] { return side->has_caller(); }));
    EXPECT_EQ(side->connections(), 1 + total);
    const std::string journal = testing::internal::GetCapturedStderr();
    const std::string dropped = "korvanel: dropped by a limit: telnet from ";
    const size_t at = journal.find(dropped);
    ASSERT_NE(at, std::string::npos) << journal;
    EXPECT_EQ(journal.compare(at, dropped.size() + 15, dropped + "127.0.1.1 port "), 0) << journal;
    EXPECT_EQ(journal.find(dropped, at + 1), std::string::npos) << journal;
}

// Telnet calls that fail to log on, as the host reports them.
struct ThrottledModem {
    explicit ThrottledModem(const std::string& options = "") {
        settings.ssh_host_key = keys.key();
        rig = linetest::modem_rig("telnet:127.0.0.1:0,ssh:127.0.0.1:0" + options, &modem, settings);
    }
    int telnet_port() const { return modem->sides().side(0)->bound_port(); }
    int ssh_port() const { return modem->sides().side(1)->bound_port(); }
    // A telnet call from `source` that the host answers, refuses and hangs
    // up; false when it did not ring.
    bool failed_call(const char* source) {
        Caller c;
        if (!c.dial(telnet_port(), source) || !rig->until([&] { return rig->dte_has("RING"); }))
            return false;
        rig->type("ATA\r");
        if (!rig->until([&] { return rig->dte_has("CONNECT"); }))
            return false;
        modem->logon_failed("ALICE WALKER");
        rig->line().set_control(false, true);  // the host hangs up
        rig->advance(100);
        rig->line().set_control(true, true);
        bool closed = rig->until([&] { return c.drain(); });
        rig->dte.clear();
        return closed;
    }
    // What a telnet caller from `source` hears: "RING" for the modem, or the
    // busy notice.
    std::string telnet_call(const char* source) {
        Caller c;
        EXPECT_TRUE(c.dial(telnet_port(), source));
        rig->until([&] { return rig->dte_has("RING") || c.drain(); });
        std::string heard = rig->dte_has("RING") ? "RING" : c.received;
        c.hang_up();
        rig->until([&] { return !modem->sides().has_caller(); });
        rig->advance(line::NetSide::kLingerMs + 100, 100);
        rig->dte.clear();
        return heard;
    }
    linetest::KeyDir keys;
    line::LineSettings settings;
    line::VirtualModem* modem = nullptr;
    std::unique_ptr<LineRig> rig;
};

TEST(LineAdmission, FailedLogonsHoldTheAddressBackOnEveryWayInAndAreJournaled) {
    ThrottledModem m;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m.failed_call("127.0.0.2")) << i;
    const std::string journal = testing::internal::GetCapturedStderr();
    // One line per failure, with the way in and the address; then the hold.
    const std::string failed = "korvanel: logon failed: telnet from 127.0.0.2 port ";
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = journal.find(failed, at);
        ASSERT_NE(at, std::string::npos) << journal;
        size_t end = journal.find('\n', at);
        EXPECT_NE(journal.substr(at, end - at).find(" as \"ALICE WALKER\""), std::string::npos)
            << journal;
        at = end;
    }
    EXPECT_NE(journal.find("korvanel: held busy: telnet from 127.0.0.2 port "), std::string::npos)
        << journal;
    EXPECT_NE(journal.find(" for 10 minutes after 3 failed logons\n"), std::string::npos)
        << journal;

    EXPECT_EQ(m.telnet_call("127.0.0.2"), line::NetSide::kBusyNotice);
    linetest::SshCaller ssh;
    ssh.dial(m.ssh_port(), "guest", "127.0.0.2");
    ASSERT_TRUE(m.rig->until([&] { return ssh.closed(); }));
    EXPECT_EQ(ssh.received(), line::NetSide::kBusyNotice);
    EXPECT_EQ(m.telnet_call("127.0.0.3"), "RING");  // another address is let in
    m.rig->now_ms += 10 * 60000;
    EXPECT_EQ(m.telnet_call("127.0.0.2"), "RING");  // ten minutes later, again
}

TEST(LineAdmission, TheThrottleIsALineOption) {
    ThrottledModem m(",throttle=1/2");
    ASSERT_TRUE(m.failed_call("127.0.0.2"));
    EXPECT_EQ(m.telnet_call("127.0.0.2"), line::NetSide::kBusyNotice);
    m.rig->now_ms += 2 * 60000;
    EXPECT_EQ(m.telnet_call("127.0.0.2"), "RING");

    ThrottledModem off(",throttle=off");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(off.failed_call("127.0.0.2"));
    EXPECT_EQ(off.telnet_call("127.0.0.2"), "RING");

    std::string error;
    for (const char* bad : {"throttle=", "throttle=3", "throttle=0/10", "throttle=3/0",
                            "throttle=a/b", "throttle=3/10/1"}) {
        EXPECT_EQ(line::make_line(std::string("telnet:0,") + bad, &error), nullptr) << bad;
        EXPECT_NE(error.find("bad throttle"), std::string::npos) << error;
    }
}

}  // namespace
