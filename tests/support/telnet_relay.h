// A caller's end of a connection to the host: copies bytes between the
// host's socket and a local descriptor (a socket pair's end that a peer
// program such as rz uses as its line) on a thread of its own, speaking
// telnet on the way when asked. Used by the e2e tests and the benchmarks.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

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

}  // namespace kvtest
