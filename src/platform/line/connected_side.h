// A way in that holds its callers' connections itself (SSH, the web page):
// the connections, the one that is the caller, what the caller sent, and the
// service loop over them; who is let in (admission.h), the busy notice and
// the linger of a connection let go. A way in supplies only its transport:
// a new connection, one connection's step, and how a call is let go.
//
// A Conn has `stage` (an enum with kCall and kClosing), `deadline_ms`,
// `last_heard_ms`, `answered`, `peer_closed`, `more` (read but not yet room
// in inbound_), its PeerAddress `peer`, an OutboundQueue `outbound` of what
// is still to go to the caller, PollReadiness `ready` of its socket
// `poll_fd()`, `finished()` (to be dropped) and `queued()` (all it still
// holds for the caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/admission.h"
#include "platform/line/byte_queue.h"
#include "platform/line/listening_side.h"

namespace pc {

// The members that reach into a Conn are defined in connected_side_impl.h
// and instantiated once, where the Conn is complete (ssh_side.cpp,
// web_side.cpp); the headers of the sides declare that instantiation extern.
template <class Conn>
class ConnectedSide : public ListeningSide {
  public:
    ~ConnectedSide() override;

    bool service(int64_t now_ms) override;
    void take_ready(const std::vector<pollfd>& polled) override;
    int64_t next_event_ms() const override;

    bool has_caller() const override { return caller_ != nullptr; }
    const PeerAddress* caller_peer() const override;
    bool peer_closed() const override;
    bool answer() override;
    void hang_up(int64_t now_ms) override;
    // The notice goes out on the caller's connection before it is closed.
    void turn_away(const std::string& notice, int64_t now_ms) override;
    bool read(uint8_t* byte) override { return inbound_.pop(byte); }
    // Also counts what was read but found no room in inbound_ yet.
    bool inbound_empty() const override;
    void send(uint8_t byte) override;
    size_t outbound_pending() const override;

    size_t connections() const override { return conns_.size(); }

  protected:
    // `keep_alive_ms`: how long a call may be quiet before the way in looks
    // whether the caller is still there.
    ConnectedSide(PreCallLimits limits, int64_t keep_alive_ms);

    // A connection just accepted, made ready for its first step; nullptr
    // when it could not be set up.
    virtual std::unique_ptr<Conn> open_conn(base::UniqueFd fd, PeerAddress peer,
                                            int64_t now_ms) = 0;
    // One connection's step; true when anything moved.
    virtual bool service_conn(Conn& c, int64_t now_ms) = 0;
    // The caller's connection is let go (already closing): what its way in
    // does beside delivering what is queued.
    virtual void let_go(Conn& c) = 0;
    // The caller was answered.
    virtual void on_answer(Conn& c) { (void)c; }

    // A connection that asks to become the caller: it is the caller now, or
    // it hears the busy notice and lingers (false).
    bool take_call(Conn& c, int64_t now_ms);
    // The connection delivers what it holds, then ends, within kLingerMs.
    void linger(Conn& c, int64_t now_ms);

    std::vector<std::unique_ptr<Conn>> conns_;
    Conn* caller_ = nullptr;
    ByteQueue inbound_;

  private:
    void accept_callers(int64_t now_ms);
    // Holds a new connection, letting go the one admission.h says must make
    // room for it.
    void admit(std::unique_ptr<Conn> conn);

    PreCallLimits limits_;
    int64_t keep_alive_ms_;
};

}  // namespace pc
