// The network side of the virtual modem: a TCP listener that holds at most
// one caller at a time, with bounded buffers both ways and a byte codec (raw
// or telnet). Callers beyond the first hear a busy notice and are let go.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/byte_queue.h"
#include "platform/line/codec.h"

namespace pc {

class NetSide {
  public:
    // Caller bytes held for the modem; the socket is read only into free room.
    static constexpr size_t kInboundCapacity = 4096;
    // Bytes for a caller who stops reading; beyond this they are discarded.
    static constexpr size_t kOutboundLimit = size_t{1} << 20;
    // How long a closed connection may take to deliver its last bytes.
    static constexpr int64_t kLingerMs = 2000;
    static constexpr const char* kBusyNotice = "The line is busy. Please call again later.\r\n";

    explicit NetSide(CodecKind kind) : kind_(kind) {}
    ~NetSide();
    NetSide(const NetSide&) = delete;
    NetSide& operator=(const NetSide&) = delete;

    // Binds and listens (non-blocking, SO_REUSEADDR). 0 ok, 1 failed with
    // the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);
    int bound_port() const { return bound_port_; }

    // Accepts, reads, writes without blocking; true when anything moved.
    bool service(int64_t now_ms);
    void collect_fds(std::vector<pollfd>& fds) const;
    int64_t next_event_ms() const;

    // A caller arrived since the last call (reported once).
    bool take_incoming();
    bool has_caller() const { return fd_ >= 0; }
    bool answered() const { return fd_ >= 0 && answered_; }
    // The caller closed (or the connection failed).
    bool peer_closed() const { return fd_ >= 0 && peer_closed_; }
    // Starts the data flow with the waiting caller; false when there is none.
    bool answer();
    // Lets the caller go; what is queued for it is still delivered.
    void hang_up(int64_t now_ms);

    bool read(uint8_t* byte);
    bool inbound_empty() const { return inbound_.empty(); }
    void send(uint8_t byte);
    size_t outbound_pending() const { return fd_ >= 0 ? outbound_.size() - out_head_ : 0; }

  private:
    struct Lingering {
        int fd = -1;
        std::string pending;
        int64_t deadline_ms = 0;
        bool shut = false;
    };

    void accept_callers(int64_t now_ms);
    bool flush();
    bool fill();
    void service_lingering(int64_t now_ms);
    void let_go(int fd, std::string pending, int64_t now_ms);

    CodecKind kind_;
    int listen_fd_ = -1;
    int bound_port_ = -1;
    int fd_ = -1;
    bool answered_ = false;
    bool peer_closed_ = false;
    bool incoming_ = false;
    std::unique_ptr<StreamCodec> codec_;
    ByteQueue inbound_{kInboundCapacity};
    std::string decoded_;  // one read's caller data, on its way to inbound_
    std::string outbound_;
    size_t out_head_ = 0;
    std::vector<Lingering> lingering_;
    int64_t now_ms_ = 0;
};

}  // namespace pc
