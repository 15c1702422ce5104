// Telnet and raw TCP callers, one of the virtual modem's ways in: a TCP
// listener whose connections carry the caller's bytes through a codec (raw
// or telnet); a connection is the caller from its arrival. Callers beyond
// the first, and those from an address the logon throttle holds, hear the
// busy notice and are let go; connections on their way out are limited by
// kLimits (admission.h), and the caller's buffers have the limits of every
// way in (listening_side.h). The socket's keep-alives find a caller who
// vanished.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/line/codec.h"
#include "platform/line/connected_side.h"

namespace line {

struct NetConn;

extern template class ConnectedSide<NetConn>;

class NetSide : public ConnectedSide<line::NetConn> {
  public:
    // Connections the kernel completes before we accept them: a burst of
    // callers is taken at once (those beyond the first hear the busy notice)
    // instead of waiting for their SYN to be sent again. The kernel caps it.
    static constexpr int kListenBacklog = 4096;
    // Freed buffers larger than this are given back to the system at once.
    static constexpr size_t kTrimAboveBytes = OutboundQueue::kTrimAboveBytes;
    // Connections let go but still delivering their last words.
    static constexpr PreCallLimits kLimits{4, 16};

    explicit NetSide(CodecKind kind);
    ~NetSide() override;

    // Binds and listens (non-blocking, SO_REUSEADDR). 0 ok, 1 failed with
    // the reason in *error.
    int listen_on(const std::string& host, int port, std::string* error);

    std::string describe() const override;
    // "telnet" or "tcp", as the journal names the way in.
    const char* way() const override;
    void collect_fds(std::vector<pollfd>& fds) const override;
    // Only a call not answered yet is turned away; an answered one is the
    // modem's to end.
    void turn_away(const std::string& notice, int64_t now_ms) override;

  private:
    std::unique_ptr<line::NetConn> open_conn(base::UniqueFd fd, PeerAddress peer,
                                             int64_t now_ms) override;
    bool service_conn(line::NetConn& c, int64_t now_ms) override;
    void let_go(line::NetConn& c) override;
    void on_answer(line::NetConn& c) override { fill(c); }
    bool fill(line::NetConn& c);

    CodecKind kind_;
    std::string decoded_;  // one read's caller data, on its way to inbound_
};

}  // namespace line
