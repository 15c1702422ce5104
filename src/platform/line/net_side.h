// The network side of the virtual modem: a TCP listener that holds at most
// one caller at a time, with bounded buffers both ways and a byte codec (raw
// or telnet). Callers beyond the first, and those from an address the logon
// throttle holds, hear a busy notice and are let go; connections on their
// way out are limited by kLimits (admission.h).
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/line/admission.h"
#include "platform/line/byte_queue.h"
#include "platform/line/codec.h"
#include "platform/line/listen_socket.h"
#include "platform/line/outbound_queue.h"
#include "platform/pc/line.h"

namespace pc {

class LogonThrottle;

class NetSide {
  public:
    // Caller bytes held for the modem; the socket is read only into free room.
    static constexpr size_t kInboundCapacity = 4096;
    // Bytes for a caller who stops reading (data and telnet replies); beyond
    // this data is discarded and the caller is no longer read.
    static constexpr size_t kOutboundLimit = OutboundQueue::kLimit;
    // Connections the kernel completes before we accept them: a burst of
    // callers is taken at once (those beyond the first hear the busy notice)
    // instead of waiting for their SYN to be sent again. The kernel caps it.
    static constexpr int kListenBacklog = 4096;
    // Freed buffers larger than this are given back to the system at once.
    static constexpr size_t kTrimAboveBytes = OutboundQueue::kTrimAboveBytes;
    // How long a closed connection may take to deliver its last bytes.
    static constexpr int64_t kLingerMs = 2000;
    // Connections let go but still delivering their last words.
    static constexpr PreCallLimits kLimits{4, 16};
    static constexpr const char* kBusyNotice = "The line is busy. Please call again later.\r\n";

    explicit NetSide(CodecKind kind) : kind_(kind) {}
    // "telnet" or "tcp", as the journal names the way in.
    const char* way_name() const;
    NetSide(const NetSide&) = delete;
    NetSide& operator=(const NetSide&) = delete;

    // Binds and listens (non-blocking, SO_REUSEADDR). 0 ok, 1 failed with
    // the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);
    int bound_port() const { return bound_port_; }

    // Accepts, reads, writes without blocking; true when anything moved.
    bool service(int64_t now_ms);
    void collect_fds(std::vector<pollfd>& fds) const;
    void take_ready(const std::vector<pollfd>& polled);
    int64_t next_event_ms() const;

    // A caller arrived since the last call (reported once).
    bool take_incoming();
    // While set, new callers hear the busy notice (the line is held elsewhere).
    void set_busy(bool busy) { busy_ = busy; }
    void set_throttle(const LogonThrottle* throttle) { throttle_ = throttle; }
    bool has_caller() const { return fd_.valid(); }
    const PeerAddress* caller_peer() const { return fd_.valid() ? &peer_ : nullptr; }
    // Connections held, the caller's included.
    size_t connections() const { return (fd_.valid() ? 1 : 0) + lingering_.size(); }
    bool answered() const { return fd_.valid() && answered_; }
    // The caller closed (or the connection failed).
    bool peer_closed() const { return fd_.valid() && peer_closed_; }
    // Starts the data flow with the waiting caller; false when there is none.
    bool answer();
    // Lets the caller go; what is queued for it is still delivered.
    void hang_up(int64_t now_ms);
    // Lets a caller who was never answered go with `notice`.
    void turn_away(const std::string& notice, int64_t now_ms);

    bool read(uint8_t* byte);
    bool inbound_empty() const { return inbound_.empty(); }
    void send(uint8_t byte);
    size_t outbound_pending() const { return fd_.valid() ? outbound_.size() : 0; }

  private:
    struct Lingering {
        UniqueFd fd;
        PeerAddress peer;
        OutboundQueue pending;
        int64_t deadline_ms = 0;
        bool shut = false;
        bool large = false;  // its last words were large: trim the heap after
        PollReadiness ready;
    };

    void accept_callers(int64_t now_ms);
    bool flush();
    bool fill();
    void service_lingering(int64_t now_ms);
    void let_go(UniqueFd fd, PeerAddress peer, OutboundQueue pending, int64_t now_ms);
    void release_buffers();

    CodecKind kind_;
    UniqueFd listen_fd_;
    PollReadiness listen_ready_;
    int bound_port_ = -1;
    UniqueFd fd_;
    PollReadiness ready_;        // of fd_
    bool send_blocked_ = false;  // fd_ took not all that was queued
    PeerAddress peer_;
    const LogonThrottle* throttle_ = nullptr;
    bool answered_ = false;
    bool peer_closed_ = false;
    bool incoming_ = false;
    bool busy_ = false;
    std::unique_ptr<StreamCodec> codec_;
    ByteQueue inbound_{kInboundCapacity};
    std::string decoded_;  // one read's caller data, on its way to inbound_
    OutboundQueue outbound_;
    std::vector<Lingering> lingering_;
    int64_t now_ms_ = 0;
};

}  // namespace pc
