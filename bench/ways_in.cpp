// Figures for the virtual modem's ways in, on 127.0.0.1 and a real clock:
//  - CPU share and wake-ups per second of a modem waiting for a call, with
//    one telnet, one SSH or one web listener, and with all three;
//  - a keystroke's echo time over telnet, SSH and the web page's WebSocket
//    (caller -> modem -> program -> modem -> caller), median and 99th
//    percentile of 500 keystrokes each.
// The modem is driven as the machine drives it: service, then poll() on its
// descriptors until its next event. Prints figures only; nothing is asserted.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "platform/line/factory.h"
#include "platform/line/virtual_modem.h"

namespace {

using kvbench::Clock;
using kvbench::cpu_seconds;

// The callers here close their sockets on exec.
int dial(int port) {
    return kvbench::dial(port, SOCK_CLOEXEC);
}

constexpr int kKeystrokes = 500;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<pc::Line> make(const std::string& value, const std::string& key) {
    pc::LineSettings settings;
    settings.ssh_host_key = key;
    std::string error;
    auto line = pc::make_line(value, &error, settings);
    if (!line)
        std::fprintf(stderr, "bench: %s\n", error.c_str());
    return line;
}

// The program's side: answers a ring and echoes what the caller sends.
struct Host {
    explicit Host(pc::Line* l) : line(l) {
        line->set_rate(115200);
        line->set_control(true, true);
        say("ATE0\r");
    }
    void say(const std::string& text) {
        for (char c : text)
            line->write(static_cast<uint8_t>(c));
    }
    // One pass as the machine makes it; returns the wake-ups taken.
    int step(int max_wait_ms) {
        int64_t t = now_ms();
        bool moved = line->service(t);
        uint8_t b = 0;
        while (line->read(&b)) {
            moved = true;
            if (connected) {
                line->write(b);
                continue;
            }
            heard.push_back(static_cast<char>(b));
            if (heard.find("RING") != std::string::npos) {
                heard.clear();
                say("ATA\r");
            } else if (heard.find("CONNECT") != std::string::npos && heard.back() == '\n') {
                heard.clear();
                connected = true;
            }
        }
        if (connected && (line->status() & pc::kLineDCD) == 0 && !moved) {
            connected = false;
        }
        if (moved)
            return 0;
        std::vector<pollfd> fds;
        line->collect_fds(fds);
        int64_t next = line->next_event_ms();
        int64_t wait =
            next == INT64_MAX ? max_wait_ms : std::clamp<int64_t>(next - t, 0, max_wait_ms);
        poll(fds.data(), fds.size(), static_cast<int>(wait));
        return 1;
    }
    pc::Line* line;
    std::string heard;
    bool connected = false;
};

void idle(const char* what, const std::string& value, const std::string& key) {
    auto line = make(value, key);
    if (!line)
        return;
    Host host(line.get());
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    long wakeups = 0;
    while (Clock::now() - t0 < std::chrono::seconds(3))
        wakeups += host.step(1000);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("idle %-22s CPU %.3f%%  wake-ups %.1f/s\n", what,
                100.0 * (cpu_seconds() - cpu0) / secs, static_cast<double>(wakeups) / secs);
}

// Reads until `want` data bytes (after `skip` decoding) arrived.
bool read_echo(int fd, std::string& buf, size_t want,
               const std::function<std::string(std::string&)>& take, std::string* data) {
    while (data->size() < want) {
        char tmp[4096];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0)
            return false;
        buf.append(tmp, static_cast<size_t>(n));
        *data += take(buf);
    }
    return true;
}

void report(const char* what, std::vector<double>& us) {
    if (us.empty()) {
        std::printf("echo %-8s failed\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    std::printf("echo %-8s median %.0f us  p99 %.0f us  (%zu keystrokes)\n", what,
                us[us.size() / 2], us[us.size() * 99 / 100], us.size());
}

// Runs `caller` on a thread while the host echoes; the caller fills `us`.
void echo(const char* what, pc::Line* line,
          const std::function<void(std::vector<double>&)>& caller) {
    Host host(line);
    std::vector<double> us;
    std::atomic<bool> done{false};
    std::thread t([&] {
        caller(us);
        done = true;
    });
    auto t0 = Clock::now();
    while (!done && Clock::now() - t0 < std::chrono::seconds(60))
        host.step(20);
    t.join();
    // Hangs up as the host does after a call: DTR down, then up again, so
    // the modem frees the line for the next caller.
    for (int i = 0; i < 50; ++i)
        host.step(5);
    line->set_control(false, false);
    for (int i = 0; i < 50; ++i)
        host.step(5);
    line->set_control(true, true);
    host.step(5);
    report(what, us);
}

// Strips telnet commands (IAC and two bytes) from the front of buf.
std::string telnet_data(std::string& buf) {
    std::string out;
    size_t i = 0;
    while (i < buf.size()) {
        if (static_cast<uint8_t>(buf[i]) == 0xFF) {
            if (i + 3 > buf.size())
                break;
            i += 3;
            continue;
        }
        out.push_back(buf[i++]);
    }
    buf.erase(0, i);
    return out;
}

std::string ws_data(std::string& buf) {
    std::string out;
    for (;;) {
        if (buf.size() < 2)
            break;
        size_t len = static_cast<uint8_t>(buf[1]) & 0x7F;
        size_t head = 2;
        if (len == 126) {
            if (buf.size() < 4)
                break;
            len = static_cast<size_t>(static_cast<uint8_t>(buf[2])) << 8 |
                  static_cast<uint8_t>(buf[3]);
            head = 4;
        }
        if (buf.size() < head + len)
            break;
        if ((buf[0] & 0x0F) == 2)
            out += buf.substr(head, len);
        buf.erase(0, head + len);
    }
    return out;
}

template <typename Send, typename Take>
void keystrokes(int fd, std::vector<double>& us, Send send_key, Take take) {
    std::string buf;
    std::string data;
    for (int i = 0; i < kKeystrokes; ++i) {
        char key = static_cast<char>('a' + i % 26);
        auto t0 = Clock::now();
        send_key(key);
        data.clear();
        if (!read_echo(fd, buf, 1, take, &data))
            return;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/kv_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string key = dir + "/host_key";
    idle("telnet listener", "telnet:127.0.0.1:0", key);
    idle("ssh listener", "ssh:127.0.0.1:0", key);
    idle("web listener", "web:127.0.0.1:0", key);
    idle("telnet+ssh+web", "telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0", key);

    auto line = make("telnet:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0", key);
    if (!line)
        return 1;
    auto* modem = dynamic_cast<pc::VirtualModem*>(line.get());
    int telnet_port = modem->sides().side(0)->bound_port();
    int ssh_port = modem->sides().side(1)->bound_port();
    int web_port = modem->sides().side(2)->bound_port();

    echo("telnet", line.get(), [&](std::vector<double>& us) {
        int fd = dial(telnet_port);
        std::string buf, data;
        ::send(fd, "x", 1, 0);  // the first echo says the call is up
        read_echo(fd, buf, 1, telnet_data, &data);
        keystrokes(
            fd, us, [&](char k) { ::send(fd, &k, 1, 0); }, telnet_data);
        close(fd);
    });
    echo("ssh", line.get(), [&](std::vector<double>& us) {
        ssh_session s = ssh_new();
        int no = 0;
        ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(s, SSH_OPTIONS_PORT, &ssh_port);
        ssh_options_set(s, SSH_OPTIONS_USER, "bench");
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_channel ch = nullptr;
        if (ssh_connect(s) == SSH_OK && ssh_userauth_none(s, nullptr) == SSH_AUTH_SUCCESS &&
            (ch = ssh_channel_new(s)) != nullptr && ssh_channel_open_session(ch) == SSH_OK &&
            ssh_channel_request_pty(ch) == SSH_OK && ssh_channel_request_shell(ch) == SSH_OK) {
            char b = 0;
            ssh_channel_write(ch, "x", 1);
            ssh_channel_read(ch, &b, 1, 0);
            for (int i = 0; i < kKeystrokes; ++i) {
                char k = static_cast<char>('a' + i % 26);
                auto t0 = Clock::now();
                ssh_channel_write(ch, &k, 1);
                if (ssh_channel_read(ch, &b, 1, 0) != 1 || b != k) {
                    std::printf("ssh: echo %d was '%c' for '%c'\n", i, b, k);
                    break;
                }
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
        ssh_disconnect(s);
        ssh_free(s);
    });
    echo("web", line.get(), [&](std::vector<double>& us) {
        int fd = dial(web_port);
        std::string origin = "http://127.0.0.1:" + std::to_string(web_port);
        std::string req = "GET /line HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(web_port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\nOrigin: " +
                          origin + "\r\n\r\n";
        ::send(fd, req.data(), req.size(), 0);
        std::string buf, data;
        while (buf.find("\r\n\r\n") == std::string::npos) {
            char tmp[1024];
            ssize_t n = recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0)
                return;
            buf.append(tmp, static_cast<size_t>(n));
        }
        buf.erase(0, buf.find("\r\n\r\n") + 4);
        auto frame = [&](char k) {
            char f[7] = {static_cast<char>(0x82), static_cast<char>(0x81), 1, 2, 3, 4,
                         static_cast<char>(k ^ 1)};
            ::send(fd, f, sizeof f, 0);
        };
        frame('x');
        read_echo(fd, buf, 1, ws_data, &data);
        keystrokes(fd, us, frame, ws_data);
        close(fd);
    });
    std::filesystem::remove_all(dir);
    return 0;
}
