// The XModem engine against lrzsz: rx receives what xm_send sends, sx sends
// what xm_receive receives, over a socket pair that stands for the line, in
// checksum, CRC and 1K mode, for the sizes where framing goes wrong first.
// A corrupting line either delivers the file exact or ends with a failure.
// (The whole host on a tcp: line is driven the same way once the command
// loop answers calls.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace fs = std::filesystem;

namespace {

// The engine's side of the socket pair: bytes are collected and written
// before each read, so a block goes out in few system calls.
struct Wire {
    int fd = -1;
    std::string out;
    uint8_t in[4096] = {};
    size_t in_len = 0;
    size_t in_pos = 0;
    double corrupt = 0;  // chance of one flipped bit per byte, both ways
    std::mt19937 rng{7};

    uint8_t maybe_flip(uint8_t b) {
        if (corrupt > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < corrupt)
            b ^= static_cast<uint8_t>(1u << (rng() % 8));
        return b;
    }
    void flush() {
        size_t at = 0;
        while (at < out.size()) {
            // A far end that gave up is a dead line, not a signal.
            ssize_t n = ::send(fd, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        out.clear();
    }
};
Wire wire;

int16_t put_byte(uint8_t b) {
    wire.out.push_back(static_cast<char>(wire.maybe_flip(b)));
    if (wire.out.size() >= 4096)
        wire.flush();
    return 0;
}

int16_t get_byte(int32_t timeout_ms, int16_t* error) {
    if (error != nullptr)
        *error = 0;
    wire.flush();
    if (wire.in_pos == wire.in_len) {
        pollfd p{wire.fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return -1;
        ssize_t n = ::read(wire.fd, wire.in, sizeof wire.in);
        if (n <= 0) {
            // The far end is gone: as silent as a dead line.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 50)));
            return -1;
        }
        wire.in_len = static_cast<size_t>(n);
        wire.in_pos = 0;
    }
    return wire.maybe_flip(wire.in[wire.in_pos++]);
}

class Lrzsz : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kv_lrzsz_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (wire.fd >= 0)
            close(wire.fd);
        wire = Wire();
        fs::remove_all(dir_);
    }
    // Starts an lrzsz program on the other end of a socket pair, in dir_.
    pid_t start(const std::vector<std::string>& args) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            close(sv[0]);
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            std::vector<std::string> copy = args;
            for (auto& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(sv[1]);
        if (wire.fd >= 0)
            close(wire.fd);
        const double corrupt = wire.corrupt;
        wire = Wire();
        wire.corrupt = corrupt;
        wire.fd = sv[0];
        return pid;
    }
    // Waits (bounded) for the program; its exit status, or -1.
    // What it still writes is read and dropped meanwhile.
    int finish(pid_t pid) {
        wire.flush();  // the engine's last bytes (the final ACK)
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                close(wire.fd);
                wire.fd = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pollfd p{wire.fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char sink[512];
                if (::read(wire.fd, sink, sizeof sink) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        close(wire.fd);
        wire.fd = -1;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    std::string read_file(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_file(const std::string& name, const std::string& data) {
        std::ofstream(dir_ / name, std::ios::binary) << data;
    }
    void send_to_rx(int16_t block_size, const std::vector<std::string>& mode_args);
    fs::path dir_;
};

std::vector<std::pair<std::string, std::string>> contents() {
    std::vector<std::pair<std::string, std::string>> out;
    std::mt19937 rng(99);
    for (size_t n : {0u, 1u, 127u, 128u, 129u, 1023u, 1024u, 1025u}) {
        std::string s(n, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        out.emplace_back(std::to_string(n) + " random", s);
    }
    std::string big(65536, '\0');
    for (char& c : big)
        c = static_cast<char>(rng());
    out.emplace_back("64 KiB random", big);
    out.emplace_back("all 0xFF", std::string(3000, '\xFF'));
    out.emplace_back("all 0x18", std::string(3000, '\x18'));
    out.emplace_back("all 0x1A", std::string(3000, '\x1A'));
    return out;
}

// `got` is `sent` followed by fill bytes only, whole blocks of `block`.
void expect_same_up_to_fill(const std::string& sent, const std::string& got, size_t block) {
    ASSERT_GE(got.size(), sent.size());
    EXPECT_EQ(got.substr(0, sent.size()), sent);
    EXPECT_EQ(got.substr(sent.size()), std::string(got.size() - sent.size(), '\x1A'));
    EXPECT_LT(got.size() - sent.size(), block);
}

// The engine sends, rx receives. rx waits two seconds before its first
// request, so that the engine's opening drain does not swallow it.
void Lrzsz::send_to_rx(int16_t block_size, const std::vector<std::string>& mode_args) {
    for (const auto& [what, data] : contents()) {
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"rx", "-b", "-q", "--delay-startup", "2"};
        args.insert(args.end(), mode_args.begin(), mode_args.end());
        args.push_back("got.bin");
        fs::remove(dir_ / "got.bin");
        pid_t pid = start(args);
        kvtest::MemoryFile file;
        file.data = data;
        XmodemFile f = file.file();
        const int16_t code = xm_send(block_size, &f, put_byte, get_byte, nullptr, nullptr, nullptr);
        EXPECT_EQ(code, 0) << xm_result_text(code);
        EXPECT_EQ(finish(pid), 0);
        expect_same_up_to_fill(data, read_file("got.bin"), static_cast<size_t>(block_size));
    }
}

TEST_F(Lrzsz, EngineSendsToRxWithChecksum) {
    send_to_rx(128, {});
}

TEST_F(Lrzsz, EngineSendsToRxWithCrc) {
    send_to_rx(128, {"-c"});
}

TEST_F(Lrzsz, EngineSends1kToRx) {
    send_to_rx(1024, {"-c"});
}

// sx sends, the host receives; the receiver asks for CRC, so sx sends CRC
// blocks (the engine's checksum fallback is covered by the unit tests).
// An empty file is left out: sx answers the start request with EOT, which
// the receiver does not take as a start.
TEST_F(Lrzsz, SxSendsToEngine) {
    for (bool one_k : {false, true}) {
        for (const auto& [what, data] : contents()) {
            if (data.empty())
                continue;
            SCOPED_TRACE(std::string(one_k ? "1k, " : "crc, ") + what);
            write_file("send.bin", data);
            std::vector<std::string> args = {"sx", "-b", "-q"};
            if (one_k)
                args.push_back("-k");
            args.push_back("send.bin");
            pid_t pid = start(args);
            kvtest::MemoryFile file;
            XmodemFile f = file.file();
            const int16_t code = xm_receive(&f, put_byte, get_byte, nullptr, nullptr);
            EXPECT_EQ(code, 0) << xm_result_text(code);
            EXPECT_EQ(finish(pid), 0);
            expect_same_up_to_fill(data, file.written, one_k ? 1024 : 128);
            EXPECT_EQ(file.written.size() % 128, 0u);
        }
    }
}

// One byte in a hundred has a bit flipped, both ways: CRC mode delivers the
// file exact or reports a failure, never a wrong file as a success.
std::string corrupting_data() {
    std::mt19937 rng(5);
    std::string data(512, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    return data;
}

TEST_F(Lrzsz, CorruptingLineIntoTheEngine) {
    const std::string data = corrupting_data();
    write_file("send.bin", data);
    wire.corrupt = 0.01;
    pid_t pid = start({"sx", "-b", "-q", "send.bin"});
    kvtest::MemoryFile file;
    XmodemFile f = file.file();
    const int16_t code = xm_receive(&f, put_byte, get_byte, nullptr, nullptr);
    finish(pid);
    std::printf("into the engine through 1 %% corruption: %s\n", xm_result_text(code));
    if (code == 0) {
        EXPECT_EQ(file.written.substr(0, data.size()), data);
    }
}

TEST_F(Lrzsz, CorruptingLineOutOfTheEngine) {
    const std::string data = corrupting_data();
    wire.corrupt = 0.01;
    // rx's own time-out of 2 s instead of 10: it waits that long after each
    // block it had to drop before asking again.
    pid_t pid = start({"rx", "-b", "-q", "-c", "-t", "20", "--delay-startup", "2", "got.bin"});
    kvtest::MemoryFile out;
    out.data = data;
    XmodemFile g = out.file();
    const int16_t sent = xm_send(128, &g, put_byte, get_byte, nullptr, nullptr, nullptr);
    const int rx_status = finish(pid);
    std::printf("out of the engine through 1 %% corruption: %s, rx %d\n", xm_result_text(sent),
                rx_status);
    // The engine's success means rx acknowledged every block and the EOT.
    if (sent == 0) {
        EXPECT_EQ(read_file("got.bin").substr(0, data.size()), data);
    }
}

}  // namespace
