// Both sides of a benchmark call. The host's: COM1 of the machine on a
// virtual modem, opened and reset as the host's bring-up does, and a ringing
// modem answered as the idle loop would. The caller's: a connection by
// telnet, raw TCP, SSH or the web page's WebSocket that carries the line's
// bytes both ways, and counts what it took off the wire.
#pragma once

#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench_util.h"
#include "config/tables.h"
#include "console/modem.h"
#include "platform/line/factory.h"
#include "platform/pc/machine.h"
#include "serial/com.h"

namespace kvbench {

inline bool response_has(const char* text) {
    return strstr(call_state.response, text) != nullptr;
}

// COM1 at 38400 bit/s on a virtual modem listening on `ways` (as --com1
// takes them), reset; the first way's port, or -1 (with the reason on
// standard error).
inline int open_com1(pc::Machine& machine, const std::string& ways,
                     const line::LineSettings& settings = {}) {
    std::string error;
    std::unique_ptr<pc::Line> line = line::make_line(ways, &error, settings);
    if (!line) {
        fprintf(stderr, "no virtual modem: %s\n", error.c_str());
        return -1;
    }
    const int port = line::line_listen_port(line.get());
    machine.com(1).attach(std::move(line));
    host_config.com_port = 1;
    host_config.baud_rate = 38400;
    call_state.port = com_open(0x3F8, 0x0C);
    com_set_line(call_state.port, host_config.baud_rate, 'N', 8, 1);
    modem_send("ATZ\r", 1000);
    modem_read_response(2000);
    return port;
}

// The same on tcp:127.0.0.1:0.
inline int open_tcp_com1(pc::Machine& machine) {
    return open_com1(machine, "tcp:127.0.0.1:0");
}

// Waits for RING, answers, and waits for CONNECT.
inline bool answer_call() {
    for (int i = 0; i < 20 && !response_has("RING"); ++i)
        modem_read_response(1000);
    if (!response_has("RING"))
        return false;
    modem_send("ATA\r", 1000);
    for (int i = 0; i < 9; ++i) {
        modem_read_response(10000);
        if (call_state.response[0] != '\0')
            break;
    }
    return response_has("CONNECT");
}

// ---- the caller's side ----

// The caller's end of a call by one way in. recv() appends the line's bytes
// that arrived within `timeout_ms` (decoded from the way in's framing) and
// is false once the connection has ended.
class CallerLink {
  public:
    virtual ~CallerLink() { close_fd(); }
    virtual bool open(int port) = 0;
    virtual bool send(const std::string& bytes) = 0;
    virtual bool recv(std::string& out, int timeout_ms) = 0;
    // Bytes the kernel took off the wire for this connection so far.
    uint64_t wire_bytes() const {
        // The kernel's tcp_info goes on past the fields the C library
        // declares: the counters follow its last one.
        struct {
            tcp_info known;
            uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
        } info{};
        static_assert(sizeof(tcp_info) == 104, "tcp_info as the kernel's first 104 bytes");
        socklen_t len = sizeof info;
        if (fd_ < 0 || getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            len < sizeof info)
            return 0;
        return info.bytes_received;
    }

  protected:
    bool dial_to(int port) {
        fd_ = dial(port);
        return fd_ >= 0;
    }
    bool readable(int timeout_ms) const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0;
    }
    // One read into `raw`; false at the end of the connection.
    bool read_raw(std::string& raw, int timeout_ms) {
        if (!readable(timeout_ms))
            return true;
        char buf[16384];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        raw.append(buf, static_cast<size_t>(n));
        return true;
    }
    bool send_raw(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void close_fd() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

class TcpCaller : public CallerLink {
  public:
    bool open(int port) override { return dial_to(port); }
    bool send(const std::string& bytes) override { return send_raw(bytes); }
    bool recv(std::string& out, int timeout_ms) override { return read_raw(out, timeout_ms); }
};

// Agrees to every option the host offers (BINARY, SGA, ECHO), undoubles
// IAC and drops the NUL after a CR while the host does not send binary.
class TelnetCaller : public CallerLink {
  public:
    bool open(int port) override { return dial_to(port); }
    bool send(const std::string& bytes) override {
        std::string wire;
        for (char c : bytes) {
            wire.push_back(c);
            if (static_cast<uint8_t>(c) == kIac)
                wire.push_back(c);
        }
        return send_raw(wire);
    }
    bool recv(std::string& out, int timeout_ms) override {
        if (!read_raw(raw_, timeout_ms))
            return false;
        size_t i = 0;
        std::string reply;
        while (i < raw_.size()) {
            const uint8_t b = static_cast<uint8_t>(raw_[i]);
            if (b != kIac) {
                if (!(b == 0 && last_cr_ && !binary_))
                    out.push_back(static_cast<char>(b));
                last_cr_ = b == '\r';
                ++i;
                continue;
            }
            if (i + 1 >= raw_.size())
                break;
            const uint8_t cmd = static_cast<uint8_t>(raw_[i + 1]);
            if (cmd == kIac) {
                out.push_back(static_cast<char>(kIac));
                last_cr_ = false;
                i += 2;
            } else if (cmd >= kWill && cmd <= kDont) {
                if (i + 2 >= raw_.size())
                    break;
                const char opt = raw_[i + 2];
                binary_ |= cmd == kWill && opt == 0;
                if (cmd == kWill || cmd == kDo)
                    reply += {static_cast<char>(kIac),
                              static_cast<char>(cmd == kWill ? kDo : kWill), opt};
                i += 3;
            } else if (cmd == kSb) {
                const size_t se = raw_.find("\xFF\xF0", i);
                if (se == std::string::npos)
                    break;
                i = se + 2;
            } else {
                i += 2;
            }
        }
        raw_.erase(0, i);
        return reply.empty() || send_raw(reply);
    }

  private:
    static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250;
    std::string raw_;
    bool last_cr_ = false;
    bool binary_ = false;  // the host sends binary: a NUL after CR is data
};

class SshCaller : public CallerLink {
  public:
    ~SshCaller() override {
        if (channel_ != nullptr) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
        }
        if (session_ != nullptr) {
            ssh_disconnect(session_);
            ssh_free(session_);
        }
        fd_ = -1;  // the session's
    }
    bool open(int port) override {
        session_ = ssh_new();
        int no = 0;
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
        ssh_options_set(session_, SSH_OPTIONS_USER, "bench");
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        if (ssh_connect(session_) != SSH_OK ||
            ssh_userauth_none(session_, nullptr) != SSH_AUTH_SUCCESS)
            return false;
        channel_ = ssh_channel_new(session_);
        if (channel_ == nullptr || ssh_channel_open_session(channel_) != SSH_OK ||
            ssh_channel_request_pty(channel_) != SSH_OK ||
            ssh_channel_request_shell(channel_) != SSH_OK)
            return false;
        fd_ = ssh_get_fd(session_);
        return true;
    }
    bool send(const std::string& bytes) override {
        return ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool recv(std::string& out, int timeout_ms) override {
        char buf[16384];
        const int n = ssh_channel_read_timeout(channel_, buf, sizeof buf, 0, timeout_ms);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        return n >= 0 && !ssh_channel_is_eof(channel_);
    }

  private:
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
};

// The page's WebSocket: one masked binary frame per send, the payload of
// the host's binary frames on recv.
class WebCaller : public CallerLink {
  public:
    bool open(int port) override {
        if (!dial_to(port))
            return false;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (!send_raw("GET /line HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
                      host + "\r\n\r\n"))
            return false;
        while (raw_.find("\r\n\r\n") == std::string::npos) {
            if (!read_raw(raw_, 5000))
                return false;
        }
        const bool ok = raw_.compare(0, 12, "HTTP/1.1 101") == 0;
        raw_.erase(0, raw_.find("\r\n\r\n") + 4);
        return ok;
    }
    bool send(const std::string& bytes) override {
        std::string f;
        f.push_back(static_cast<char>(0x82));
        if (bytes.size() < 126) {
            f.push_back(static_cast<char>(0x80 | bytes.size()));
        } else {
            f.push_back(static_cast<char>(0x80 | 126));
            f.push_back(static_cast<char>(bytes.size() >> 8));
            f.push_back(static_cast<char>(bytes.size() & 0xFF));
        }
        const char mask[4] = {1, 2, 3, 4};
        f.append(mask, 4);
        for (size_t i = 0; i < bytes.size(); ++i)
            f.push_back(static_cast<char>(bytes[i] ^ mask[i % 4]));
        return send_raw(f);
    }
    bool recv(std::string& out, int timeout_ms) override {
        if (!read_raw(raw_, timeout_ms))
            return false;
        for (;;) {
            if (raw_.size() < 2)
                break;
            size_t len = static_cast<uint8_t>(raw_[1]) & 0x7F;
            size_t head = 2;
            if (len == 126) {
                if (raw_.size() < 4)
                    break;
                len = static_cast<size_t>(static_cast<uint8_t>(raw_[2])) << 8 |
                      static_cast<uint8_t>(raw_[3]);
                head = 4;
            }
            if (raw_.size() < head + len)
                break;
            const int opcode = raw_[0] & 0x0F;
            if (opcode == 1 || opcode == 2)
                out.append(raw_, head, len);
            if (opcode == 8)
                return false;
            raw_.erase(0, head + len);
        }
        return true;
    }

  private:
    std::string raw_;
};

// A caller link for "telnet", "tcp", "ssh" or "web".
inline std::unique_ptr<CallerLink> caller_link(const std::string& way) {
    if (way == "telnet")
        return std::make_unique<TelnetCaller>();
    if (way == "ssh")
        return std::make_unique<SshCaller>();
    if (way == "web")
        return std::make_unique<WebCaller>();
    return std::make_unique<TcpCaller>();
}

// The four ways in, in the order `all_ways` lists them.
constexpr const char* kWays[] = {"telnet", "tcp", "ssh", "web"};
constexpr const char* kAllWays =
    "telnet:127.0.0.1:0,tcp:127.0.0.1:0,ssh:127.0.0.1:0,web:127.0.0.1:0";

}  // namespace kvbench
