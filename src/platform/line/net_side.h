// Telnet and raw TCP callers, one of the virtual modem's ways in: a TCP
// listener that holds at most one caller at a time, with bounded buffers
// both ways and a byte codec (raw or telnet). Callers beyond the first, and
// those from an address the logon throttle holds, hear a busy notice and are
// let go; connections on their way out are limited by kLimits (admission.h).
#pragma once

#include <memory>

#include "platform/line/admission.h"
#include "platform/line/byte_queue.h"
#include "platform/line/codec.h"
#include "platform/line/listening_side.h"

namespace pc {

class NetSide : public ListeningSide {
  public:
    // Connections the kernel completes before we accept them: a burst of
    // callers is taken at once (those beyond the first hear the busy notice)
    // instead of waiting for their SYN to be sent again. The kernel caps it.
    static constexpr int kListenBacklog = 4096;
    // Freed buffers larger than this are given back to the system at once.
    static constexpr size_t kTrimAboveBytes = OutboundQueue::kTrimAboveBytes;
    // Connections let go but still delivering their last words.
    static constexpr PreCallLimits kLimits{4, 16};

    explicit NetSide(CodecKind kind) : kind_(kind) {}
    NetSide(const NetSide&) = delete;
    NetSide& operator=(const NetSide&) = delete;

    // Binds and listens (non-blocking, SO_REUSEADDR). 0 ok, 1 failed with
    // the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);

    std::string describe() const override;
    // "telnet" or "tcp", as the journal names the way in.
    const char* way() const override;
    bool service(int64_t now_ms) override;
    void collect_fds(std::vector<pollfd>& fds) const override;
    void take_ready(const std::vector<pollfd>& polled) override;
    int64_t next_event_ms() const override;

    bool has_caller() const override { return fd_.valid(); }
    const PeerAddress* caller_peer() const override { return fd_.valid() ? &peer_ : nullptr; }
    size_t connections() const override { return (fd_.valid() ? 1 : 0) + lingering_.size(); }
    bool answered() const { return fd_.valid() && answered_; }
    bool peer_closed() const override { return fd_.valid() && peer_closed_; }
    bool answer() override;
    void hang_up(int64_t now_ms) override;
    void turn_away(const std::string& notice, int64_t now_ms) override;

    bool read(uint8_t* byte) override;
    bool inbound_empty() const override { return inbound_.empty(); }
    void send(uint8_t byte) override;
    size_t outbound_pending() const override { return fd_.valid() ? outbound_.size() : 0; }

  private:
    struct Lingering {
        base::UniqueFd fd;
        PeerAddress peer;
        OutboundQueue pending;
        int64_t deadline_ms = 0;
        bool shut = false;
        bool large = false;  // its last words were large: trim the heap after
        base::PollReadiness ready;
    };

    void accept_callers(int64_t now_ms);
    bool flush();
    bool fill();
    void service_lingering(int64_t now_ms);
    void let_go(base::UniqueFd fd, PeerAddress peer, OutboundQueue pending, int64_t now_ms);
    void release_buffers();

    CodecKind kind_;
    base::UniqueFd fd_;
    base::PollReadiness ready_;  // of fd_
    bool send_blocked_ = false;  // fd_ took not all that was queued
    PeerAddress peer_;
    bool answered_ = false;
    bool peer_closed_ = false;
    std::unique_ptr<StreamCodec> codec_;
    ByteQueue inbound_{kInboundCapacity};
    std::string decoded_;  // one read's caller data, on its way to inbound_
    OutboundQueue outbound_;
    std::vector<Lingering> lingering_;
};

}  // namespace pc
