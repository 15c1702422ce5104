// The virtual modem's SSH way in, with libssh's client on 127.0.0.1: a call
// rings, is answered and carries every byte value; the channel's end hangs
// up; later callers on any way in hear the busy notice; refused requests and
// silent or surplus connections leave the call alone. The modem's time is
// the rig's clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../support/line_peer.h"
#include "../support/ssh_peer.h"
#include "platform/line/factory.h"
#include "platform/line/lend.h"
#include "platform/line/net_side.h"
#include "platform/line/ssh_side.h"
#include "platform/line/virtual_modem.h"

namespace fs = std::filesystem;

namespace {

using linetest::Caller;
using linetest::KeyDir;
using linetest::LineRig;
using linetest::SshCaller;

// A modem with SSH first and telnet second, set up as the host does it.
struct SshModem {
    SshModem() {
        line::LineSettings settings;
        settings.ssh_host_key = keys.key();
        rig = linetest::modem_rig("ssh:127.0.0.1:0,telnet:127.0.0.1:0", &modem, settings);
    }
    // The sides stand in the order they are named in the line's text, ssh at 0 and telnet at 1.
    // Swapping them there would break these accessors.
    line::SshSide* ssh() const { return dynamic_cast<line::SshSide*>(modem->sides().side(0)); }
    int ssh_port() const { return ssh()->bound_port(); }
    int telnet_port() const { return modem->sides().side(1)->bound_port(); }
    bool dcd() const { return (rig->status() & pc::kLineDCD) != 0; }
    // Dials in by SSH and answers; true once CONNECT is seen.
    bool call(SshCaller& caller) {
        // Waits in steps, since the client and the modem both have to move on: first the ring,
        // then the answer, then the full CONNECT line. dte is cleared at the end so that a test
        // starts with the call's data alone.
        caller.dial(ssh_port());
        if (!rig->until([&] { return rig->dte_has("RING"); }))
            return false;
        rig->type("ATA\r");
        bool ok = rig->until([&] { return rig->dte_has("CONNECT 9600\r\n"); });
        rig->dte.clear();
        return ok;
    }
    // Declared before the rig, so the key directory exists before the modem loads its key from it
    // and is removed only after the modem is gone.
    KeyDir keys;
    line::VirtualModem* modem = nullptr;
    std::unique_ptr<LineRig> rig;
};

// Holds each byte value once, in ascending order, including NUL and 0xFF, which a channel that
// treated its data as text could alter.
std::string all_bytes() {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    return all;
}

TEST(LineSsh, CallRingsAnswersAndCarriesEveryByteBothWays) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    EXPECT_TRUE(m.dcd());
    // The key the client saw in the exchange must be the one the side announces, since a person
    // compares the two by eye.
    EXPECT_EQ(caller.fingerprint(), m.ssh()->fingerprint());
    std::string all = all_bytes();
    caller.send(all + all);
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte.size() >= 512; }));
    EXPECT_EQ(m.rig->dte, all + all);
    for (char c : all)
        m.rig->line().write(static_cast<uint8_t>(c));
    ASSERT_TRUE(m.rig->until([&] { return caller.received().size() >= 256; }));
    EXPECT_EQ(caller.received(), all);
}

TEST(LineSsh, ChannelEndIsTheCallerHangingUp) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    // More than the modem holds at once, then the end at once: all of it
    // arrives before the carrier drops.
    std::string words(20000, 'w');
    // A distinct ending after 20000 equal letters, so that a cut tail can't pass as a match.
    words += "last words";
    caller.send(words);
    ASSERT_TRUE(m.rig->until([&] { return caller.received().empty() && m.rig->dte.size() > 0; }));
    // The wait that follows does not turn the rig, so the modem reads nothing while the connection
    // closes. What it has not yet taken must be kept for it until it reads again.
    caller.hang_up();
    // The connection is gone before the modem reads on: what the host's
    // libssh still holds of the words must reach the modem all the same.
    for (int i = 0; i < 5000 && !caller.closed(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(caller.closed());
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("NO CARRIER"); }));
    // NO CARRIER is in dte as well, after the data, so only the first 20010 characters are
    // compared.
    EXPECT_EQ(m.rig->dte.substr(0, words.size()), words);
    EXPECT_FALSE(m.dcd());
    // The connection must also be released, which may come some turns after carrier has dropped.
    EXPECT_TRUE(m.rig->until([&] { return m.ssh()->connections() == 0; }));
}

TEST(LineSsh, HostHangingUpEndsTheChannelAfterItsLastBytes) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    m.rig->type("goodbye");
    // Silence before and after the escape, as in the modem's own tests. Without it the three
    // characters would be plain data and ATH would go to the caller.
    m.rig->advance(1100);
    m.rig->type("+++");
    m.rig->advance(1100);
    m.rig->type("ATH\r");
    ASSERT_TRUE(m.rig->until([&] { return caller.closed(); }));
    EXPECT_EQ(caller.received(), "goodbye+++");  // the escape goes out too
    EXPECT_FALSE(m.dcd());
}

TEST(LineSsh, LaterCallersOnAnyWayInHearBusy) {
    SshModem m;
    SshCaller first;
    ASSERT_TRUE(m.call(first));
    SshCaller second;
    second.dial(m.ssh_port());
    ASSERT_TRUE(m.rig->until([&] { return second.closed(); }));
    // A refused SSH caller gets through the whole setup of a channel first, as the notice can
    // reach it only there.
    EXPECT_EQ(second.received(), line::NetSide::kBusyNotice);
    Caller telnet;
    // The plain socket caller is moved on by the rig and has to be registered with it, unlike the
    // SSH callers, which are not added here.
    m.rig->add(&telnet);
    ASSERT_TRUE(telnet.dial(m.telnet_port()));
    ASSERT_TRUE(m.rig->until([&] { return telnet.closed(); }));
    EXPECT_EQ(telnet.received, line::NetSide::kBusyNotice);
    // The call itself goes on.
    first.send("still here");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("still here"); }));
    EXPECT_TRUE(m.dcd());
    EXPECT_FALSE(first.closed());
}

TEST(LineSsh, ACallerNeverAnsweredHearsNoCarrierAfterS7) {
    SshModem m;
    SshCaller caller;
    caller.dial(m.ssh_port());
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
    // Just beyond the 50 seconds after which an unanswered call is given up, in steps of 100 ms so
    // that the rings in between take place as well.
    m.rig->advance(50100, 100);
    ASSERT_TRUE(m.rig->until([&] { return caller.closed(); }));
    EXPECT_EQ(caller.received(), "\r\nNO CARRIER\r\n");
    EXPECT_TRUE(m.rig->until([&] { return m.ssh()->connections() == 0; }));
}

TEST(LineSsh, SshCallerHearsBusyWhileTelnetHoldsTheLine) {
    SshModem m;
    Caller telnet;
    m.rig->add(&telnet);
    ASSERT_TRUE(telnet.dial(m.telnet_port()));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
    SshCaller ssh;
    ssh.dial(m.ssh_port());
    // The telnet caller is still ringing and not answered, and the line counts as taken all the
    // same.
    ASSERT_TRUE(m.rig->until([&] { return ssh.closed(); }));
    EXPECT_EQ(ssh.received(), line::NetSide::kBusyNotice);
    m.rig->type("ATA\r");
    EXPECT_TRUE(m.rig->until([&] { return m.rig->dte_has("CONNECT"); }));
}

// Runs a blocking libssh client on a thread while the rig keeps the modem
// going; the client's connected session comes in, already authenticated
// with "none" unless `kex` names algorithms the host does not offer.
bool with_client(SshModem& m, const std::function<void(ssh_session)>& body,
                 const char* hostkeys = nullptr, bool auth_none = true) {
    // Both flags are set on the client's thread and read on this one, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> connected{false};
    std::thread t([&] {
        ssh_session s = ssh_new();
        int port = m.ssh_port();
        // Limits how long a blocking libssh call may wait, so that a host that never answers makes
        // the test fail and not hang.
        long timeout_s = 5;
        int no = 0;
        ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(s, SSH_OPTIONS_PORT, &port);
        ssh_options_set(s, SSH_OPTIONS_USER, "anyone");
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
        // Keeps libssh from reading the user's and the system's SSH configuration, which could
        // change the outcome from one machine to the next.
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
        if (hostkeys != nullptr)
            ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostkeys);
        if (ssh_connect(s) == SSH_OK &&
            (!auth_none || ssh_userauth_none(s, nullptr) == SSH_AUTH_SUCCESS)) {
            // Set before the body runs, so the result tells whether the client got in, whatever
            // the body does afterwards.
            connected = true;
            body(s);
        }
        ssh_disconnect(s);
        ssh_free(s);
        done = true;
    });
    // The client blocks on its thread and can move on only while the modem is being serviced here.
    // The join below also keeps the captured locals alive until the thread has ended.
    m.rig->until([&] { return done.load(); });
    t.join();
    return connected;
}

TEST(LineSsh, RefusesExecForwardingX11AndASecondChannelAndKeepsTheCall) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    // The same requests on the caller's own connection are tried through a
    // second connection, which is let in only to be told it is busy.
    struct Refusals {
        // Zero is SSH_OK, so a request that was never made, for example because the first channel
        // did not open, fails the comparisons with SSH_ERROR below.
        int exec = 0, subsystem = 0, x11 = 0, forward = 0, direct = 0, second = 0;
    } r;
    ASSERT_TRUE(with_client(m, [&](ssh_session s) {
        ssh_channel ch = ssh_channel_new(s);
        if (ssh_channel_open_session(ch) != SSH_OK)
            return;
        r.exec = ssh_channel_request_exec(ch, "cat /etc/passwd");
        r.subsystem = ssh_channel_request_subsystem(ch, "sftp");
        r.x11 = ssh_channel_request_x11(ch, 0, nullptr, nullptr, 0);
        // The first channel is still open at this point, so this asks for a second one on the same
        // connection.
        ssh_channel second = ssh_channel_new(s);
        r.second = ssh_channel_open_session(second);
        ssh_channel_free(second);
        ssh_channel direct = ssh_channel_new(s);
        r.direct = ssh_channel_open_forward(direct, "127.0.0.1", 22, "127.0.0.1", 5555);
        ssh_channel_free(direct);
        // Unlike the others this is a request to the connection and not to a channel: it asks the
        // host to listen on behalf of the client.
        r.forward = ssh_channel_listen_forward(s, "127.0.0.1", 0, nullptr);
        ssh_channel_free(ch);
    }));
    EXPECT_EQ(r.exec, SSH_ERROR);
    EXPECT_EQ(r.subsystem, SSH_ERROR);
    EXPECT_EQ(r.x11, SSH_ERROR);
    EXPECT_EQ(r.second, SSH_ERROR);
    EXPECT_EQ(r.direct, SSH_ERROR);
    EXPECT_EQ(r.forward, SSH_ERROR);
    // After all the refusals the first caller's data must still get through.
    caller.send("ok");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("ok"); }));
    EXPECT_TRUE(m.dcd());
}

TEST(LineSsh, RepeatedFailedAuthenticationIsClosed) {
    SshModem m;
    int denied = 0;
    bool closed = false;
    // Called without the "none" login, because that would let the client in at once and leave
    // nothing to refuse.
    ASSERT_TRUE(with_client(
        m,
        [&](ssh_session s) {
            ssh_key key = nullptr;
            ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
            // Offers the same freshly made key again and again. The loop ends when the host closes
            // the connection, and the bound of ten ends it when the host never does.
            for (int i = 0; i < 10 && !closed; ++i) {
                int rc = ssh_userauth_publickey(s, nullptr, key);
                denied += rc == SSH_AUTH_DENIED ? 1 : 0;
                // A denial leaves the connection open for another try. An error, or a lost
                // connection, is what being closed looks like from this end.
                closed = rc == SSH_AUTH_ERROR || !ssh_is_connected(s);
            }
            ssh_key_free(key);
        },
        nullptr, false));
    EXPECT_TRUE(closed);
    EXPECT_LE(denied, line::SshSide::kMaxAuthTries);
    EXPECT_TRUE(m.rig->until([&] { return m.ssh()->connections() == 0; }));
    // No RING: a client that has not logged in must not reach the modem.
    EXPECT_EQ(m.rig->dte, "");
}

TEST(LineSsh, NoCommonAlgorithmIsClosed) {
    SshModem m;
    // The client insists on a host key type that the host does not offer, so the key exchange
    // fails, the body never runs and the result is false.
    EXPECT_FALSE(with_client(
        m, [](ssh_session) {}, "ssh-rsa"));
    EXPECT_TRUE(m.rig->until([&] { return m.ssh()->connections() == 0; }));
    EXPECT_EQ(m.rig->dte, "");
}

TEST(LineSsh, SilentAndSurplusConnectionsAreClosedAndTheCallGoesOn) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    // Counted in pages, as the file gives it. It is taken after the call is up, so the growth
    // measured later is due to the extra connections.
    long rss_before = 0;
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages >> rss_before;
    }
    linetest::Swarm swarm;
    size_t most = 0;
    // 500 within a moment, in bursts the backlog can hold.
    for (int burst = 0; burst < 20; ++burst) {
        swarm.dial(m.ssh_port(), 25);
        // The condition is never true, so this just keeps the modem running until the given limit,
        // to take in one burst before the next is sent.
        m.rig->until([&] { return false; }, 5);
        most = std::max(most, m.ssh()->connections());
    }
    // Those held are let go when setting up takes longer than allowed, or
    // for newer ones from their source.
    for (int loop = 0; loop < 20000 && swarm.closed() < swarm.size(); ++loop) {
        // Twenty steps of 10 ms move the modem's clock by 200 ms for about one real millisecond of
        // sleep. The setup limits therefore run out quickly, while the sockets still get some real
        // time.
        for (int i = 0; i < 20; ++i) {
            m.rig->now_ms += 10;
            m.rig->pump();
            most = std::max(most, m.ssh()->connections());
        }
        usleep(1000);
    }
    // 20 bursts of 25 are 500 connections, and not one of them may be left open.
    EXPECT_EQ(swarm.closed(), 500);
    // One source holds its share at most, beside the caller.
    EXPECT_LE(most, line::SshSide::kLimits.per_source + 1);
    EXPECT_EQ(m.ssh()->connections(), 1u);  // the caller's
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        long rss = 0;
        statm >> pages >> rss;
        // The difference is in pages and is turned into bytes before it is held against 16 MiB.
        EXPECT_LT((rss - rss_before) * sysconf(_SC_PAGESIZE), 16L << 20);
    }
    caller.send("still");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("still"); }));
    EXPECT_TRUE(m.dcd());
}

TEST(LineSsh, FiveHundredTelnetCallersDuringAnSshCallHearBusyAndTheCallGoesOn) {
    SshModem m;
    SshCaller caller;
    ASSERT_TRUE(m.call(caller));
    linetest::Swarm swarm;
    // In bursts the telnet listener's backlog holds.
    for (int burst = 0; burst < 125; ++burst) {
        swarm.dial(m.telnet_port(), 4);
        m.rig->until([&] { return false; }, 3);
    }
    for (int loop = 0; loop < 20000 && swarm.closed() < swarm.size(); ++loop) {
        for (int i = 0; i < 20; ++i) {
            // Time is moved on by hand here too, so that connections waiting for a deadline reach
            // it.
            m.rig->now_ms += 10;
            m.rig->pump();
        }
        usleep(1000);
    }
    EXPECT_EQ(swarm.closed(), 500);
    caller.send("still");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("still"); }));
    EXPECT_TRUE(m.dcd());
}

// The OpenSSH client killed mid-call: its connection ends without a channel
// close, and the modem drops carrier as for a caller who hung up.
TEST(LineSsh, ADroppedConnectionDropsCarrier) {
    if (access("/usr/bin/ssh", X_OK) != 0)
        GTEST_SKIP() << "ssh missing (scripts/setup)";
    SshModem m;
    // Becomes the standard input of ssh. This end stays open during the call, because an end of
    // input would make the client finish in the ordinary way before it is killed.
    int to_ssh[2];
    ASSERT_EQ(pipe(to_ssh), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(to_ssh[0], 0);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::string port = std::to_string(m.ssh_port());
        // The double t asks for a terminal although the input is a pipe, and "-e none" switches
        // off the client's own escape character. The empty known-hosts files and the batch mode
        // keep it from asking questions that nobody would answer.
        execlp("ssh", "ssh", "-tt", "-e", "none", "-o", "UserKnownHostsFile=/dev/null", "-o",
               "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
               "BatchMode=yes", "-p", port.c_str(), "guest@127.0.0.1", static_cast<char*>(nullptr));
        // Reached only if ssh could not be started. _exit leaves without running the exit handlers
        // and flushing the buffers that the child has copied from the test program.
        _exit(127);
    }
    // The parent has no use for the read end. With it closed, the child holds the only one.
    close(to_ssh[0]);
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }, 20000));
    m.rig->type("ATA\r");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("CONNECT"); }));
    ASSERT_EQ(write(to_ssh[1], "hello", 5), 5);
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("hello"); }));
    // SIGKILL can't be caught, so the client has no chance to close its channel or say goodbye.
    // The waitpid that follows collects the dead process.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(to_ssh[1]);
    EXPECT_TRUE(m.rig->until([&] { return m.rig->dte_has("NO CARRIER"); }));
    EXPECT_FALSE(m.dcd());
    EXPECT_TRUE(m.rig->until([&] { return m.ssh()->connections() == 0; }));
}

// The start of a client's key exchange as it goes on the wire before any
// key is agreed: its version line and a KEXINIT packet with algorithms the
// host offers.
std::string version_and_kexinit() {
    // Four bytes, highest first, as SSH writes its numbers: 156 becomes 00 00 00 9C.
    auto u32 = [](uint32_t v) {
        std::string b;
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<char>((v >> shift) & 0xFF));
        return b;
    };
    // A name list is its length followed by the names, so an empty one is still four zero bytes.
    auto list = [&](const std::string& names) {
        return u32(static_cast<uint32_t>(names.size())) + names;
    };
    // The message number of KEXINIT, then 16 bytes that are random in a real client. A fixed value
    // does here, since the exchange is never completed.
    std::string payload = "\x14" + std::string(16, 'k');
    // The order is set by the protocol: key exchange, host key, then cipher, MAC, compression and
    // language, the last four once for each direction.
    for (const char* names : {"curve25519-sha256", "ssh-ed25519", "aes256-ctr", "aes256-ctr",
                              "hmac-sha2-256", "hmac-sha2-256", "none", "none", "", ""})
        payload += list(names);
    // Closes the message with a false flag, meaning that no guessed packet follows, and a reserved
    // number that has to be zero.
    payload += std::string("\0", 1) + u32(0);
    // The whole packet must be a multiple of 8 bytes with at least 4 of padding. The payload is
    // 144 bytes, and with the 5 bytes of header that makes 149, so 3 are missing. That is too few,
    // 8 more are added, and 149 + 11 gives 160.
    size_t padding = 8 - (5 + payload.size()) % 8;
    if (padding < 4)
        padding += 8;
    // The length field does not count itself: 1 + 144 + 11 is 156. No MAC follows, because no key
    // has been agreed yet.
    std::string packet = u32(static_cast<uint32_t>(1 + payload.size() + padding)) +
                         static_cast<char>(padding) + payload + std::string(padding, '\0');
    return "SSH-2.0-probe\r\n" + packet;
}

TEST(LineSsh, SettingUpHasTenSecondsUntilTheKeyExchangeBeginsThenTwoMinutes) {
    const struct {
        const char* what;
        std::string sent;
        int64_t limit_ms;
    } cases[] = {
        {"nothing", "", line::SshSide::kQuietSetupMs},
        {"a version line only", "SSH-2.0-probe\r\n", line::SshSide::kQuietSetupMs},
        {"the version and KEXINIT", version_and_kexinit(), line::SshSide::kSetupMs},
    };
    // Each case gets a modem of its own, so that the next deadline of the line can come from this
    // one connection alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SshModem m;
        Caller client;
        m.rig->add(&client);
        // Noted before dialling. The wait below compares the deadline for equality, so it has to
        // be counted from exactly this moment.
        const int64_t arrived = m.rig->now_ms;
        ASSERT_TRUE(client.dial(m.ssh_port()));
        client.send(c.sent);
        // The side has taken in what was sent once its deadline says so.
        ASSERT_TRUE(m.rig->until([&] {
            // The host's version line shows that the connection was taken in, and the deadline
            // shows which stage it has reached. Sending a version line alone earns no extra time;
            // the KEXINIT does.
            return client.received.rfind("SSH-2.0-", 0) == 0 &&
                   m.rig->line().next_event_ms() == arrived + c.limit_ms;
        })) << m.rig->line().next_event_ms() - arrived;
        // Stops 100 ms short of the limit, where the connection must still be open. The next step
        // of 200 ms goes past it.
        m.rig->advance(c.limit_ms - 100, 100);
        EXPECT_FALSE(client.closed());
        m.rig->advance(200, 100);
        EXPECT_TRUE(m.rig->until([&] { return client.closed(); }));
        EXPECT_EQ(m.ssh()->connections(), 0u);
        EXPECT_EQ(m.rig->dte, "");
    }
}

// The OpenSSH client asks its person about the unknown host key in the
// middle of the key exchange; a minute's thought still gets the call.
TEST(LineSsh, APersonMayReadTheHostKeyQuestionForAMinute) {
    if (access("/usr/bin/ssh", X_OK) != 0)
        GTEST_SKIP() << "ssh missing (scripts/setup)";
    SshModem m;
    // An empty directory for the known-hosts file, so that the client has not seen this host key
    // before and has to ask.
    KeyDir home;
    int master = -1;
    // ssh puts its question to a terminal, so the child gets a pseudo-terminal of its own and the
    // test plays the person at the other end.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string port = std::to_string(m.ssh_port());
        std::string known = "UserKnownHostsFile=" + home.path + "/known_hosts";
        execlp("ssh", "ssh", "-e", "none", "-o", known.c_str(), "-o",
               "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=ask", "-o",
               "PubkeyAuthentication=no", "-p", port.c_str(), "guest@127.0.0.1",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Lets read_pty return when the client has nothing more to show, so that the rig keeps turning
    // between reads.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    auto read_pty = [&] {
        char buf[1024];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            shown.append(buf, static_cast<size_t>(n));
    };
    // The question comes up while the key exchange is half done, so by now the connection has the
    // longer limit.
    EXPECT_TRUE(m.rig->until(
        [&] {
            read_pty();
            return shown.find("(yes/no") != std::string::npos;
        },
        20000))
        << shown;
    // The minute passes on the modem's clock only. It is beyond the limit for a quiet connection
    // and within that for one whose key exchange has begun.
    m.rig->advance(60000, 100);
    EXPECT_EQ(m.ssh()->connections(), 1u);
    // CR is what the Enter key sends, and the terminal turns it into the end of the line.
    ASSERT_EQ(write(master, "yes\r", 4), 4);
    EXPECT_TRUE(m.rig->until([&] {
        read_pty();
        return m.rig->dte_has("RING");
    })) << shown;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
}

// The channel's end tells the client how the call went, as a shell's exit
// status would.
TEST(LineSsh, TheChannelEndsWithAnExitStatus) {
    // Each case brings the call to its end in its own way and names the status the client must
    // then see. The wait for the close and the check are shared by the loop below.
    const struct {
        const char* what;
        std::function<void(SshModem&, SshCaller&)> end;
        int status;
    } cases[] = {
        {"the host hangs up",
         [](SshModem& m, SshCaller& caller) {
             ASSERT_TRUE(m.call(caller));
             m.rig->line().set_control(false, true);
         },
         0},
        {"the busy notice",
         [](SshModem& m, SshCaller& caller) {
             // Holds the line just for this case. It has to live until the second caller has been
             // told and closed, which is why the wait stands inside the function.
             SshCaller first;
             ASSERT_TRUE(m.call(first));
             caller.dial(m.ssh_port());
             ASSERT_TRUE(m.rig->until([&] { return caller.closed(); }));
             EXPECT_EQ(caller.received(), line::NetSide::kBusyNotice);
         },
         0},
        {"never answered",
         [](SshModem& m, SshCaller& caller) {
             caller.dial(m.ssh_port());
             ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
             m.rig->advance(50100, 100);
         },
         line::SshSide::kExitLost},
        {"the caller's end goes first",
         [](SshModem& m, SshCaller& caller) {
             ASSERT_TRUE(m.call(caller));
             // Ends the caller's sending direction but leaves the connection up, so the client is
             // still there to receive the exit status.
             caller.end_input();
             ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("NO CARRIER"); }));
         },
         line::SshSide::kExitLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SshModem m;
        SshCaller caller;
        // An ASSERT that fails in there leaves that function alone, and the loop goes on to the
        // checks below.
        c.end(m, caller);
        ASSERT_TRUE(m.rig->until([&] { return caller.closed(); }));
        EXPECT_EQ(caller.exit_status(), c.status);
    }
}

TEST(LineSshHostKey, MadeOnceWithMode0600AndRefusedWhereItIsUnsafe) {
    KeyDir dir;
    std::string error;
    line::SshSide first;
    ASSERT_EQ(first.load_host_key(dir.key(), {}, &error), 0) << error;
    struct stat st {};
    ASSERT_EQ(stat(dir.key().c_str(), &st), 0);
    // The mask strips the file type and leaves the permission bits. The key is for its owner
    // alone, and the same goes for the directory that holds it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(dir.key()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(first.fingerprint().rfind("SHA256:", 0), 0u) << first.fingerprint();
    line::SshSide again;
    // The second object finds the file in place. An equal fingerprint shows that the key was read
    // and not made anew, which would make every returning client warn about a changed host.
    ASSERT_EQ(again.load_host_key(dir.key(), {}, &error), 0) << error;
    EXPECT_EQ(again.fingerprint(), first.fingerprint());

    line::SshSide inside;
    // The list names directories that are shared as drives. A key below one of them could be read
    // by the programs that use the drive, so it is refused, and nothing may be written there.
    EXPECT_EQ(inside.load_host_key(dir.path + "/drive/key", {dir.path}, &error), 1);
    EXPECT_NE(error.find("inside the drive"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir.path + "/drive/key"));

    // Gives group and others the right to read. A key file in that state must be refused even
    // though its contents are good.
    chmod(dir.key().c_str(), 0644);
    line::SshSide open_to_others;
    EXPECT_EQ(open_to_others.load_host_key(dir.key(), {}, &error), 1);
    EXPECT_NE(error.find("open to others"), std::string::npos) << error;
}

// The OpenSSH client under expect (tests/e2e/ssh/call.exp, the script of
// the whole-call test) against the modem, with this test as a scripted host.
TEST(LineSsh, OpenSshClientUnderExpectCallsInAndOthersHearBusy) {
    if (access("/usr/bin/expect", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0)
        GTEST_SKIP() << "expect or ssh missing (scripts/setup)";
    SshModem m;
    KeyDir home;
    std::string known_hosts = home.path + "/known_hosts";
    // The script gets both ports, the fingerprint to compare and a fresh known-hosts file. The
    // time limit ends it if the dialogue stalls, and its output is kept for the failure messages.
    std::string cmd = "timeout 60 expect " + std::string(KV_SOURCE_DIR) +
                      "/tests/e2e/ssh/call.exp " + std::to_string(m.ssh_port()) + " " +
                      m.ssh()->fingerprint() + " " + known_hosts + " " +
                      std::to_string(m.telnet_port()) + " > " + home.path + "/out.txt 2>&1";
    // Stays at -1 while the script runs and then takes its exit status, so a value of 0 or more
    // means that it has finished.
    std::atomic<int> result{-1};
    std::thread t([&] { result = system(cmd.c_str()); });
    // Sends text as the host program would, byte by byte through the line.
    auto write = [&](const std::string& text) {
        for (char c : text)
            m.rig->line().write(static_cast<uint8_t>(c));
    };
    // Gives up early once the script has ended, as nothing more can come then. The text is looked
    // for again afterwards, because an ended script alone is no success.
    auto wait_for = [&](const std::string& text) {
        return m.rig->until([&] { return m.rig->dte_has(text) || result >= 0; }, 60000) &&
               m.rig->dte_has(text);
    };
    auto output = [&] {
        std::ifstream in(home.path + "/out.txt");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_TRUE(wait_for("RING")) << output();
    m.rig->type("ATA\r");
    EXPECT_TRUE(wait_for("CONNECT"));
    m.rig->dte.clear();
    write("\r\n    Enter First Name : ");
    EXPECT_TRUE(wait_for("Alice Walker apple\r")) << output();
    write("\r\n\t\tPress <ENTER> to Continue...");
    // dte is not cleared between the steps, so each expected text includes what was typed before
    // it: the second CR is the ENTER for the pause, and further down "V\r\r" and "G\rN" work the
    // same way.
    EXPECT_TRUE(wait_for("apple\r\r")) << output();
    write("\r\n   Korvanel V3.19 - Main Menu\r\n\r\n                Select : ");
    EXPECT_TRUE(wait_for("V\r")) << output();
    write(
        "V\r\n\t\tCurrent User list : \r\n\t\tAlice Walker\r\n"
        "\t\tPress <ENTER> to Continue...");
    EXPECT_TRUE(wait_for("V\r\r")) << output();
    write("\r\n   Korvanel V3.19 - Main Menu\r\n\r\n                Select : ");
    EXPECT_TRUE(wait_for("G\r")) << output();
    write("\r\n    Leave a comment to the SysOp ([Y]/{N}) or [R]eturn to Korvanel?  ");
    EXPECT_TRUE(wait_for("G\rN")) << output();
    // The script sees its connection end here and can then finish. The modem has to be kept
    // running for that before the thread is joined.
    m.rig->line().set_control(false, true);  // hangs up
    m.rig->until([&] { return result >= 0; }, 60000);
    t.join();
    EXPECT_EQ(result, 0) << output();
}

TEST(LineFactory, SeveralWaysInOnOneModem) {
    KeyDir keys;
    line::LineSettings settings;
    settings.ssh_host_key = keys.key();
    std::string error;
    auto line = line::make_line(
        "telnet:0,ssh:127.0.0.1:0,web:localhost:0,host=BBS.Example.org.,host=[::1],"
        "rate=2400",
        &error, settings);
    ASSERT_NE(line, nullptr) << error;
    auto* modem = dynamic_cast<line::VirtualModem*>(line.get());
    ASSERT_EQ(modem->sides().count(), 3u);
    // With several ways in, the line's own port is that of the first one named.
    EXPECT_EQ(line::line_listen_port(line.get()), modem->sides().side(0)->bound_port());
    std::string described = line::line_describe(line.get(), "COM1 ");
    EXPECT_NE(described.find("COM1 telnet 127.0.0.1:"), std::string::npos) << described;
    EXPECT_NE(described.find("COM1 ssh 127.0.0.1:"), std::string::npos) << described;
    EXPECT_NE(described.find("host key ED25519 SHA256:"), std::string::npos) << described;
    EXPECT_NE(described.find("COM1 web page http://localhost:"), std::string::npos) << described;
    // The extra names come back in lower case and without the trailing dot: "BBS.Example.org." is
    // listed as bbs.example.org, while the bracketed address is kept as it was.
    EXPECT_NE(described.find("/ (also as bbs.example.org, [::1])\n"), std::string::npos)
        << described;

    // A copy that differs only in a page directory that does not exist, for the one case where the
    // values are right and the files are missing.
    line::LineSettings no_page = settings;
    no_page.web_root = keys.path + "/nothing";
    const struct {
        const char* value;
        const line::LineSettings* settings;
        const char* error_part;
    } cases[] = {
        {"ssh:", &settings, "missing port"},
        {"telnet:0,ssh:", &settings, "missing port in 'ssh:'"},
        {"web:0,ssh:x", &settings, "bad port 'x'"},
        {"telnet:0,loud", &settings, "unknown option 'loud'"},
        {"telnet:0,host=a.example,web:0", &settings, "must follow a web: listener"},
        {"web:0,telnet:0,host=a.example", &settings, "must follow a web: listener"},
        {"web:0,host=a.example:8023", &settings, "bad name"},
        {"web:0,host=a.example:", &settings, "bad name"},
        {"web:0,host=", &settings, "bad name"},
        {"web:0,host=a/b", &settings, "bad name"},
        {"web:0", &no_page, "give --web-root DIR"},
    };
    // A host= name belongs to the web listener directly before it, so it is refused both ahead of
    // one and after a telnet listener has come in between. A name with a port, a bare colon or a
    // slash is refused as well.
    for (const auto& c : cases) {
        auto bad = line::make_line(c.value, &error, *c.settings);
        EXPECT_EQ(bad, nullptr) << c.value;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.value << ": " << error;
    }
}

// lrzsz through the SSH channel: the line is lent to sz on this side while
// the OpenSSH client at the far end hands its channel to rz (joined by socat).
TEST(LineSsh, ZmodemThroughTheChannelArrivesByteForByte) {
    for (const char* tool : {"/usr/bin/sz", "/usr/bin/rz", "/usr/bin/socat", "/usr/bin/ssh"}) {
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " missing (scripts/setup)";
    }
    SshModem m;
    KeyDir files;
    // Two directories, because the file keeps its name: with one, the received copy would meet the
    // original.
    fs::create_directories(files.path + "/out");
    fs::create_directories(files.path + "/in");
    std::string data;
    // The multiplier is odd, so the values run through all 256 and include those that need care on
    // the way, such as CR, XON and 0xFF. The slower term shifts the pattern, so a repeated or
    // missing stretch shows.
    for (int i = 0; i < 200000; ++i)
        data.push_back(static_cast<char>((i * 131 + i / 977) & 0xFF));
    std::ofstream(files.path + "/out/DATA.BIN", std::ios::binary) << data;
    std::string ssh =
        "ssh -tt -e none -o UserKnownHostsFile=/dev/null -o StrictHostKeyChecking=no "
        "-o GlobalKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes -p " +
        std::to_string(m.ssh_port()) + " guest@127.0.0.1";
    // socat joins two programs by their standard input and output, so what ssh receives goes to rz
    // and what rz answers goes back through ssh.
    std::string cmd = "cd " + files.path + "/in && timeout 60 socat EXEC:'rz -b -e -y' EXEC:'" +
                      ssh + "' > " + files.path + "/far.txt 2>&1";
    std::atomic<int> far{-1};
    std::thread t([&] { far = system(cmd.c_str()); });
    // Also ends when the far side has already quit, so that a client that fails to start does not
    // cost the full wait.
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING") || far >= 0; }, 20000));
    m.rig->type("ATA\r");
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("CONNECT"); }));
    pc::ChildOptions options;
    options.cwd = files.path + "/out";
    // Blocks until sz has ended and returns its exit status. The rig is not turned meanwhile, so
    // the line has to be serviced from within this call.
    int sent = line::line_run_child(&m.rig->line(), {"sz", "-b", "-e", "DATA.BIN"}, options);
    EXPECT_EQ(sent, 0);
    // Without the hang-up the programs at the far end would stay connected and the wait below
    // would run to its limit.
    m.rig->line().set_control(false, true);  // hangs up: ssh, rz and socat end
    m.rig->until([&] { return far >= 0; }, 20000);
    t.join();
    // Read only after the join, when rz has ended and the file is complete. The size is compared
    // first, as it tells a cut transfer from a garbled one.
    std::ifstream got(files.path + "/in/DATA.BIN", std::ios::binary);
    std::string received((std::istreambuf_iterator<char>(got)), {});
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

}  // namespace
