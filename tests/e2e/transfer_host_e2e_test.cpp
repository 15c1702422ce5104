// Transfers through the built host: a caller logs on over a tcp: or a
// telnet: line and runs D and U with lrzsz at the far end (sx/rx for the
// built-in XModem, sz/rz through the demo's batch files), the remote shell,
// and the protected names of the home directory. The test is the caller's
// terminal: a relay joins the host's socket to a socket pair whose other end
// is read by the test's dialogue and then lent to lrzsz for the transfer;
// on a telnet: line the relay does the telnet framing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_host.h"

namespace fs = std::filesystem;

namespace {

using kve2e::have;
using kve2e::slurp;
using kve2e::within;

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// The received file is the sent one followed by less than a block of fill.
::testing::AssertionResult same_up_to_fill(const std::string& sent, const std::string& got,
                                           size_t block) {
    if (got.size() < sent.size() || got.compare(0, sent.size(), sent) != 0)
        return ::testing::AssertionFailure()
               << "sent " << sent.size() << " bytes, got " << got.size() << " that differ";
    if (got.size() - sent.size() >= block && !(sent.empty() && got.empty()))
        return ::testing::AssertionFailure() << "too much fill: " << got.size() - sent.size();
    for (size_t i = sent.size(); i < got.size(); ++i)
        if (got[i] != '\x1a')
            return ::testing::AssertionFailure() << "fill byte " << int(got[i]) << " at " << i;
    return ::testing::AssertionSuccess();
}

constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kSe = 240;
constexpr uint8_t kBinary = 0, kEcho = 1, kSga = 3;

// Copies bytes between the host's socket and the caller's end of a socket
// pair. With telnet framing it agrees to BINARY and SGA (and the host's
// ECHO), refuses the rest, undoubles IAC from the host and doubles it to it.
class Relay {
  public:
    Relay(int net, int local, bool telnet) : net_(net), local_(local), telnet_(telnet) {
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(net_);
        close(local_);
    }

    // The caller's bytes passed on to the host so far.
    std::atomic<size_t> to_host{0};

  private:
    void send_all(int fd, const std::string& s) {
        size_t at = 0;
        while (at < s.size()) {
            ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }
    void answer(uint8_t verb, uint8_t opt) {
        const bool agree = opt == kBinary || opt == kSga || (verb == kWill && opt == kEcho);
        uint8_t reply = 0;
        if (verb == kDo)
            reply = agree ? kWill : kWont;
        else if (verb == kWill)
            reply = agree ? kDo : kDont;
        else
            return;  // WONT and DONT need no answer here
        const int key = reply * 256 + opt;
        for (int k : answered_)
            if (k == key)
                return;
        answered_.push_back(key);
        send_all(net_, std::string{char(kIac), char(reply), char(opt)});
    }
    // Telnet bytes from the host to the caller's data.
    std::string decode(const char* in, ssize_t n) {
        std::string out;
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = static_cast<uint8_t>(in[i]);
            switch (state_) {
                case 0:
                    if (b == kIac)
                        state_ = 1;
                    else
                        out.push_back(static_cast<char>(b));
                    break;
                case 1:
                    if (b == kIac) {
                        out.push_back(static_cast<char>(b));
                        state_ = 0;
                    } else if (b >= kWont) {
                        verb_ = b;
                        state_ = 2;
                    } else if (b == kWill) {
                        verb_ = b;
                        state_ = 2;
                    } else if (b == kSb) {
                        state_ = 3;
                    } else {
                        state_ = 0;
                    }
                    break;
                case 2:
                    answer(verb_, b);
                    state_ = 0;
                    break;
                case 3:  // inside a subnegotiation, until IAC SE
                    if (b == kIac)
                        state_ = 4;
                    break;
                case 4:
                    state_ = b == kSe ? 0 : 3;
                    break;
            }
        }
        return out;
    }
    void run() {
        char buf[8192];
        while (!stop_) {
            pollfd p[2] = {{net_, POLLIN, 0}, {local_, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents != 0) {
                ssize_t n = read(net_, buf, sizeof buf);
                if (n <= 0) {
                    shutdown(local_, SHUT_WR);
                    return;
                }
                send_all(local_, telnet_ ? decode(buf, n) : std::string(buf, size_t(n)));
            }
            if (p[1].revents != 0) {
                ssize_t n = read(local_, buf, sizeof buf);
                if (n <= 0)
                    return;
                std::string out;
                for (ssize_t i = 0; i < n; ++i) {
                    out.push_back(buf[i]);
                    if (telnet_ && static_cast<uint8_t>(buf[i]) == kIac)
                        out.push_back(buf[i]);
                }
                send_all(net_, out);
                to_host += static_cast<size_t>(n);
            }
        }
    }

    int net_;
    int local_;
    bool telnet_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    int state_ = 0;
    uint8_t verb_ = 0;
    std::vector<int> answered_;
};

class TransferHostE2e : public ::testing::Test {
  public:
    void SetUp() override {
        for (const char* p : {"sx", "rx", "sz", "rz"})
            if (!have(p))
                GTEST_SKIP() << "lrzsz is needed (scripts/setup installs it)";
        std::string templ = (fs::temp_directory_path() / "kvxfer.XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        top = templ;
        site = top / "site";
        fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "demo", site, fs::copy_options::recursive);
        fs::create_directories(top / "peer");
    }
    void TearDown() override {
        end_call();
        std::error_code ec;
        if (!top.empty())
            fs::remove_all(top, ec);
    }

    // Ends the host and the caller's connection.
    void end_call() {
        relay.reset();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (caller >= 0)
            close(caller);
        caller = -1;
    }

    // Replaces one line of the site's configuration.
    void config_line(const std::string& from, const std::string& to) {
        std::string cfg = slurp(site / "KORVANEL.CFG");
        const size_t at = cfg.find(from + "\n");
        ASSERT_NE(at, std::string::npos) << from;
        cfg.replace(at, from.size(), to);
        write_file(site / "KORVANEL.CFG", cfg);
    }

    // Starts the host headless on a line of `way` ("tcp" or "telnet"), with
    // `options` besides, and connects the caller to it.
    void call_in(const std::string& way, const std::vector<std::string>& options = {}) {
        const fs::path err = top / "host.err";
        std::vector<std::string> args = {KV_BINARY, "--headless", "--com1", way + ":127.0.0.1:0"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        fs::remove(err);  // no earlier host's port is taken for this one's
        pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            int out_fd = open((top / "host.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            if (chdir(site.c_str()) != 0)
                _exit(126);
            execv(KV_BINARY, argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        const std::string marker = "COM1 listens on port ";
        ASSERT_TRUE(within(std::chrono::seconds(20), [&] {
            return slurp(err).find(marker) != std::string::npos;
        })) << slurp(err);
        const std::string text = slurp(err);
        const int port = std::stoi(text.substr(text.find(marker) + marker.size()));

        int net = -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is told as soon as it is bound; the host may listen a
        // moment later.
        ASSERT_TRUE(within(std::chrono::seconds(10),
                           [&] {
                               if (net >= 0)
                                   close(net);
                               net = socket(AF_INET, SOCK_STREAM, 0);
                               return connect(net, reinterpret_cast<sockaddr*>(&addr),
                                              sizeof addr) == 0;
                           }))
            << strerror(errno) << slurp(err);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        caller = pair[1];
        relay = std::make_unique<Relay>(net, pair[0], way == "telnet");
    }

    void send(const std::string& s) {
        ASSERT_EQ(write(caller, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }

    // Reads byte by byte (so nothing meant for a peer program is taken)
    // until one of `marks` ends what was read; its index, or -1.
    int read_until(const std::vector<std::string>& marks, int seconds = 40) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string seen;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (read(caller, &c, 1) != 1)
                break;
            seen.push_back(c);
            transcript.push_back(c);
            for (size_t i = 0; i < marks.size(); ++i)
                if (seen.size() >= marks[i].size() &&
                    seen.compare(seen.size() - marks[i].size(), marks[i].size(), marks[i]) == 0)
                    return static_cast<int>(i);
        }
        return -1;
    }
    bool expect(const std::string& mark, int seconds = 40) {
        return read_until({mark}, seconds) == 0;
    }
    // Answers the pauses until the menu's prompt.
    bool to_menu() {
        for (;;) {
            int at = read_until({"Press <ENTER> to Continue...", "Select : "});
            if (at != 0)
                return at == 1;
            send("\r");
        }
    }
    bool log_on(const std::string& who) {
        if (!expect("Enter First Name : "))
            return false;
        send(who + "\r");
        return to_menu();
    }

    // Runs a peer program with the caller's end as its line, in `dir`;
    // its exit status (or -1 when it had to be killed).
    int run_peer(const std::vector<std::string>& args, const fs::path& dir) {
        return wait_peer(start_peer(args, dir));
    }
    pid_t start_peer(const std::vector<std::string>& args, const fs::path& dir) {
        pid_t child = fork();
        if (child == 0) {
            dup2(caller, 0);
            dup2(caller, 1);
            int err_fd = open((top / "peer.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(err_fd, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<std::string> copy = args;
            std::vector<char*> argv;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return child;
    }
    int wait_peer(pid_t child) {
        int status = 0;
        if (!within(std::chrono::seconds(60),
                    [&] { return waitpid(child, &status, WNOHANG) == child; })) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string why() const {
        return transcript.substr(transcript.size() > 3000 ? transcript.size() - 3000 : 0) +
               "\n--- peer:\n" + slurp(top / "peer.err");
    }

    fs::path top;
    fs::path site;
    pid_t pid = -1;
    int caller = -1;
    std::unique_ptr<Relay> relay;
    std::string transcript;
};

struct XmodemCase {
    bool download;
    char choice;  // '1' XModem / XModem CRC, '2' 1K-XModem
    std::vector<std::string> peer;
    size_t block;
    const char* mode;
};

// The table of modes; each runs for every size.
const XmodemCase kXmodemCases[] = {
    // rx asks with NAK for checksum and with C for CRC; its start waits a
    // second, since the sender drains the line before it listens.
    {true, '1', {"rx", "-b", "-q", "--delay-startup", "1"}, 128, "checksum down"},
    {true, '1', {"rx", "-b", "-q", "-c", "--delay-startup", "1"}, 128, "CRC down"},
    {true, '2', {"rx", "-b", "-q", "-c", "--delay-startup", "1"}, 1024, "1K down"},
    // The host's receiver asks for CRC, so sx sends CRC; -k sends 1K blocks.
    {false, '1', {"sx", "-b", "-q"}, 128, "CRC up"},
    {false, '2', {"sx", "-b", "-q", "-k"}, 1024, "1K up"},
};

struct Run {
    int mode;  // index into kXmodemCases
    size_t size;
};

void run_xmodem_table(TransferHostE2e* t, const std::string& way, const std::vector<Run>& runs) {
    int n = 0;
    for (const Run& run : runs) {
        const XmodemCase& c = kXmodemCases[run.mode];
        const size_t size = run.size;
        {
            SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(size) + " on " + way);
            ++n;
            const std::string name = "X" + std::to_string(n) + ".BIN";
            const std::string data = random_bytes(size, static_cast<unsigned>(n));
            const fs::path host_file = t->site / "FILES" / name;
            const fs::path peer_file = t->top / "peer" / name;
            std::vector<std::string> args = c.peer;
            args.push_back(name);
            if (c.download) {
                write_file(host_file, data);
                fs::remove(peer_file);
                t->send("d\r");
                ASSERT_TRUE(t->expect("Enter Filename to Download : ")) << t->why();
                t->send(name + "\r");
                ASSERT_TRUE(t->expect("Enter a number : ")) << t->why();
                t->send(std::string(1, c.choice) + "\r");
                ASSERT_TRUE(t->expect("(CTRL-X to Abort)")) << t->why();
                const int status = t->run_peer(args, t->top / "peer");
                ASSERT_TRUE(t->expect("\tDownload Complete.")) << t->why();
                EXPECT_EQ(status, 0) << t->why();
                EXPECT_TRUE(same_up_to_fill(data, slurp(peer_file), c.block));
            } else {
                write_file(peer_file, data);
                t->send("u\r");
                ASSERT_TRUE(t->expect("Enter Filename to Upload : ")) << t->why();
                t->send(name + "\r");
                ASSERT_TRUE(t->expect("Enter a number : ")) << t->why();
                t->send(std::string(1, c.choice) + "\r");
                ASSERT_TRUE(t->expect("(CTRL-X to Abort)")) << t->why();
                ASSERT_TRUE(t->expect("\n")) << t->why();
                const int status = t->run_peer(args, t->top / "peer");
                ASSERT_TRUE(t->expect("\tUpload Complete")) << t->why();
                EXPECT_EQ(status, 0) << t->why();
                EXPECT_TRUE(same_up_to_fill(data, slurp(host_file), c.block));
            }
            ASSERT_TRUE(t->to_menu()) << t->why();
        }
    }
}

TEST_F(TransferHostE2e, XmodemWithLrzszOnATcpLine) {
    ASSERT_NO_FATAL_FAILURE(call_in("tcp"));
    ASSERT_TRUE(log_on("alice walker apple")) << why();
    // Every mode both ways, the empty file, one block, the block plus its
    // last byte alone, and 64 KiB of random bytes (with its 0x18, 0x1A and
    // 0xFF) in 1K blocks.
    run_xmodem_table(this, "tcp",
                     {{0, 0},
                      {0, 1025},
                      {1, 0},
                      {1, 128},
                      {2, 1025},
                      {2, 65536},
                      {3, 1},
                      {3, 1025},
                      {4, 65536}});
}

// The same through telnet framing: IAC doubled both ways, binary mode.
TEST_F(TransferHostE2e, XmodemWithLrzszOnATelnetLine) {
    ASSERT_NO_FATAL_FAILURE(call_in("telnet"));
    ASSERT_TRUE(log_on("alice walker apple")) << why();
    run_xmodem_table(this, "telnet", {{0, 1025}, {1, 1}, {2, 65536}, {3, 1025}, {4, 65536}});
    // The journal has each status window's last figures, with their labels.
    const std::string journal = slurp(top / "host.out");
    for (const char* rows : {"\n# Blks Sent  : 64\n# Bytes Sent : 65536\nStatus  : ",
                             "\n# Blks Rcvd  : 64\n# Bytes Rcvd : 65536\nStatus  : "})
        EXPECT_NE(journal.find(rows), std::string::npos) << rows << "\n" << journal;
}

// In the home directory a caller below the operator's level cannot take
// the host's own files nor put a batch file the host runs.
TEST_F(TransferHostE2e, TheHostsOwnFilesAreKeptFromACallerInTheHomeDirectory) {
    config_line("START:C:\\FILES", "START:C:\\");
    write_file(site / "PUBLIC.KV", "mail");
    write_file(site / "KORVANEL.LOG", "calls");
    const std::string batch = slurp(site / "ZDOWN.BAT");
    ASSERT_NO_FATAL_FAILURE(call_in("tcp"));
    ASSERT_TRUE(log_on("alice walker apple")) << why();
    for (const char* name : {"PUBLIC.KV", "korvanel.log"}) {
        SCOPED_TRACE(name);
        send("d\r");
        ASSERT_TRUE(expect("Enter Filename to Download : ")) << why();
        send(std::string(name) + "\r");
        ASSERT_EQ(read_until({"\tSorry! Insufficient security to download this file.",
                              "Enter a number : "}),
                  0)
            << why();
        ASSERT_TRUE(to_menu()) << why();
    }
    send("u\r");
    ASSERT_TRUE(expect("Enter Filename to Upload : ")) << why();
    send("ZDOWN.BAT\r");
    ASSERT_EQ(read_until({"\tSorry! Insufficient security to upload this file.",
                          "Enter a number : ", "Overwrite"}),
              0)
        << why();
    ASSERT_TRUE(to_menu()) << why();
    EXPECT_EQ(slurp(site / "ZDOWN.BAT"), batch);
    // The line still works.
    send("v\r");
    EXPECT_TRUE(expect("Current User list : ")) << why();
}

// The demo's ZModem batch files with lrzsz's sz and rz at the far end, and
// its remote shell with one command, over telnet; the menu comes back and
// the line works after each.
TEST_F(TransferHostE2e, ZmodemBatchFilesAndTheRemoteShellOverTelnet) {
    const std::string up = random_bytes(5000, 11);
    write_file(top / "peer" / "ZNEW.BIN", up);
    ASSERT_NO_FATAL_FAILURE(call_in("telnet"));
    ASSERT_TRUE(log_on("sam sysop secret")) << why();

    send("d\r");
    ASSERT_TRUE(expect("Enter Filename to Download : ")) << why();
    send("README.TXT\r");
    ASSERT_TRUE(expect("Enter a number : ")) << why();
    // The notice comes before the batch file's sz speaks.
    send("3\r");
    ASSERT_TRUE(expect("Start your Download")) << why();
    fs::create_directories(top / "peer" / "in");
    EXPECT_EQ(run_peer({"rz", "-b", "-q"}, top / "peer" / "in"), 0) << why();
    ASSERT_TRUE(to_menu()) << why();
    EXPECT_EQ(slurp(top / "peer" / "in" / "README.TXT"), slurp(site / "FILES" / "README.TXT"));

    send("u\r");
    ASSERT_TRUE(expect("Enter Filename to Upload : ")) << why();
    send("znew.bin\r");
    ASSERT_TRUE(expect("Enter a number : ")) << why();
    send("3\r");
    EXPECT_EQ(run_peer({"sz", "-b", "-q", "ZNEW.BIN"}, top / "peer"), 0) << why();
    ASSERT_TRUE(to_menu()) << why();
    EXPECT_EQ(slurp(site / "FILES" / "ZNEW.BIN"), up);

    // The remote shell's batch file is looked for in the current
    // directory; the demo keeps it in the home directory.
    send("c\r");
    ASSERT_TRUE(expect(" Enter new path : ")) << why();
    send("C:\\\r");
    ASSERT_TRUE(expect("Directory change successful")) << why();
    ASSERT_TRUE(to_menu()) << why();
    send("s\r");
    ASSERT_TRUE(expect("Type exit to return.")) << why();
    send("wc -c ZDOWN.BAT\r");
    EXPECT_TRUE(expect(std::to_string(fs::file_size(site / "ZDOWN.BAT")) + " ZDOWN.BAT")) << why();
    send("exit\r");
    ASSERT_TRUE(to_menu()) << why();
    send("v\r");
    EXPECT_TRUE(expect("Current User list : ")) << why();
}

// A caller below the operator's level in the demo's remote shell gets a
// terminal (echo, CR LF line ends), a HOME outside the drives and no
// history, and nothing beyond the drives: neither the host's own files nor
// /etc/passwd nor the network.
TEST_F(TransferHostE2e, TheCallersShellIsATerminalThatSeesOnlyTheDrives) {
    if (!have("bwrap"))
        GTEST_SKIP() << "bubblewrap is needed (scripts/setup installs it)";
    config_line("SHELL:10", "SHELL:5");
    // The restricted shell does not redirect to the network itself; a bash
    // it may run shows that the sandbox stops it.
    const fs::path batch = site / "FILES" / "KVREMOTE.BAT";
    std::string text = slurp(batch);
    const size_t allow = text.find("ALLOW=\"ls ");
    ASSERT_NE(allow, std::string::npos);
    text.insert(allow + 7, "bash ");
    write_file(batch, text);
    // A port on loopback that only the shell would try.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));

    ASSERT_NO_FATAL_FAILURE(call_in("telnet"));
    ASSERT_TRUE(log_on("alice walker apple")) << why();
    send("s\r");
    ASSERT_TRUE(expect("Type exit to return.")) << why();
    ASSERT_TRUE(expect("KV> ")) << why();
    const size_t shell_from = transcript.size();
    const struct {
        std::string command;
        std::string answer;
    } steps[] = {
        {"cat ../KORVANEL.CFG", "Permission denied\r\n"},
        {"cat < ../KORVANEL.CFG", "Permission denied\r\n"},
        {"cat /etc/passwd", "No such file or directory\r\n"},
        // Refused or unreachable: the sandbox has a loopback of its own.
        {"bash -c 'cat < /dev/tcp/127.0.0.1/" + port + "'",
         "line 1: /dev/tcp/127.0.0.1/" + port + ": "},
        {"echo \"<$HOME>\"", ">\r\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        send(step.command + "\r");
        // The caller sees what he types, and the shell's lines end in CR LF.
        EXPECT_TRUE(expect(step.command + "\r\n")) << why();
        EXPECT_TRUE(expect(step.answer)) << why();
        ASSERT_TRUE(expect("KV> ")) << why();
    }
    const size_t at = transcript.rfind('<');
    ASSERT_NE(at, std::string::npos);
    const std::string home = transcript.substr(at + 1, transcript.find('>', at) - at - 1);
    send("exit\r");
    ASSERT_TRUE(to_menu()) << why();

    const std::string shell = transcript.substr(shell_from);
    for (size_t i = shell.find('\n'); i != std::string::npos; i = shell.find('\n', i + 1))
        EXPECT_EQ(shell[i - 1], '\r') << "a bare LF at " << i << " of " << shell;
    EXPECT_EQ(shell.find("secret"), std::string::npos) << shell;
    EXPECT_TRUE(accept(listener, nullptr, nullptr) < 0 && errno == EAGAIN);
    close(listener);
    EXPECT_FALSE(home.empty());
    EXPECT_NE(home.rfind(top.string(), 0), 0u) << home;
    for (const auto& entry : fs::recursive_directory_iterator(site))
        EXPECT_NE(entry.path().filename(), ".bash_history") << entry.path();
}

// Where bubblewrap is missing or cannot set the sandbox up, neither the
// caller's shell nor an external protocol runs, and both ends are told so.
TEST_F(TransferHostE2e, WithoutAWorkingSandboxNothingRunsForTheCaller) {
    const std::string refusal = "Not run: the sandbox for callers' programs cannot be set up here.";
    for (const char* bwrap : {"/nonexistent/bwrap", "/bin/false"}) {
        SCOPED_TRACE(bwrap);
        end_call();
        transcript.clear();
        ASSERT_NO_FATAL_FAILURE(call_in("telnet", {"--bwrap", bwrap}));
        ASSERT_TRUE(log_on("sam sysop secret")) << why();
        send("s\r");
        EXPECT_TRUE(expect(refusal + "\r\n")) << why();
        ASSERT_TRUE(to_menu()) << why();
        send("d\r");
        ASSERT_TRUE(expect("Enter Filename to Download : ")) << why();
        send("README.TXT\r");
        ASSERT_TRUE(expect("Enter a number : ")) << why();
        send("3\r");
        EXPECT_TRUE(expect(refusal + "\r\n")) << why();
        ASSERT_TRUE(to_menu()) << why();
        EXPECT_EQ(transcript.find("Remote shell on"), std::string::npos) << why();
        EXPECT_EQ(transcript.find("**\x18"
                                  "B00"),
                  std::string::npos)
            << why();
        const std::string err = slurp(top / "host.err");
        for (const char* batch : {"KVREMOTE.BAT not run", "ZDOWN.BAT not run"})
            EXPECT_NE(err.find(batch), std::string::npos) << err;
    }
}

// Every entry of `dir`, hidden ones included, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = slurp(e.path());
    return out;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.first);
    return out;
}

// The host killed (-9) in the middle of an upload by sx leaves the caller's
// directory as it was: the old file under its name, no backup, nothing
// received under any name, hidden or not.
TEST_F(TransferHostE2e, AnUploadCutOffByKillLeavesNothingBehind) {
    const std::string data = random_bytes(64 * 1024, 7);
    write_file(top / "peer" / "README.TXT", data);
    write_file(top / "peer" / "FRESH.BIN", data);
    struct Case {
        const char* name;
        bool overwrite;  // with a backup
    };
    const Case cases[] = {{"FRESH.BIN", false}, {"README.TXT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, std::string> before = files_of(site / "FILES");
        ASSERT_NO_FATAL_FAILURE(call_in("tcp"));
        ASSERT_TRUE(log_on("sam sysop secret")) << why();
        send(std::string("u ") + c.name + "\r");
        if (c.overwrite) {
            ASSERT_TRUE(expect("Overwrite existing file? (Y/N) : ")) << why();
            send("y\r");
            ASSERT_TRUE(expect("Make a backup of the existing file? (Y/N) : ")) << why();
            send("y\r");
        }
        ASSERT_TRUE(expect("Enter a number : ")) << why();
        send("2\r");
        ASSERT_TRUE(expect("(CTRL-X to Abort)")) << why();
        ASSERT_TRUE(expect("\n")) << why();
        const size_t start = relay->to_host;
        const pid_t peer = start_peer({"sx", "-b", "-q", "-k", c.name}, top / "peer");
        // A quarter of the file has gone to the host, and it is still coming.
        EXPECT_TRUE(within(std::chrono::seconds(40), [&] {
            return relay->to_host - start > data.size() / 4;
        })) << why();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        relay.reset();
        kill(peer, SIGKILL);
        wait_peer(peer);
        const std::map<std::string, std::string> after = files_of(site / "FILES");
        EXPECT_EQ(names_of(after), names_of(before));
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(after.count(name) != 0 && after.at(name) == bytes) << name << " changed";
    }
}

}  // namespace
