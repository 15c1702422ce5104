// A way in that holds its callers' connections itself (SSH, the web page):
// the connections, the one that is the caller, what the caller sent, the
// busy and incoming marks, and who is let in (admission.h). A Conn has
// `answered`, `peer_closed`, its PeerAddress `peer` and an OutboundQueue
// `outbound` of what is still to go to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/admission.h"
#include "platform/line/byte_queue.h"
#include "platform/line/caller_side.h"

namespace pc {

// The members that reach into a Conn are defined in connected_side_impl.h
// and instantiated once, where the Conn is complete (ssh_side.cpp,
// web_side.cpp); the headers of the sides declare that instantiation extern.
template <class Conn>
class ConnectedSide : public CallerSide {
  public:
    ~ConnectedSide() override;

    void set_busy(bool busy) override { busy_ = busy; }
    void set_throttle(const LogonThrottle* throttle) override { throttle_ = throttle; }
    bool take_incoming() override {
        const bool was = incoming_;
        incoming_ = false;
        return was;
    }
    bool has_caller() const override { return caller_ != nullptr; }
    const PeerAddress* caller_peer() const override;
    bool peer_closed() const override;
    // The notice goes out on the caller's connection before it is closed.
    void turn_away(const std::string& notice, int64_t now_ms) override;
    bool read(uint8_t* byte) override { return inbound_.pop(byte); }
    void send(uint8_t byte) override;

    size_t connections() const override { return conns_.size(); }

  protected:
    ConnectedSide(size_t inbound_capacity, PreCallLimits limits);

    // Holds a new connection, letting go the one admission.h says must make
    // room for it.
    void admit(std::unique_ptr<Conn> conn);
    // A connection that asks to become the caller is turned away instead:
    // the line is held, or its address is held back by the throttle.
    bool turned_away(const Conn& conn, int64_t now_ms) const;

    PreCallLimits limits_;
    const LogonThrottle* throttle_ = nullptr;
    bool busy_ = false;
    bool incoming_ = false;
    std::vector<std::unique_ptr<Conn>> conns_;
    Conn* caller_ = nullptr;
    ByteQueue inbound_;
};

}  // namespace pc
