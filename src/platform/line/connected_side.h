// What every way in (telnet, tcp, SSH, the web page) does with its callers'
// connections: the connections, the one that is the caller, what the caller
// sent, and the service loop over them; who is let in (admission.h), the busy
// notice and the linger of a connection let go. A way in supplies only its
// transport: a new connection, one connection's step, and how a call is let
// go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/device.h"
#include "platform/line/admission.h"
#include "platform/line/byte_queue.h"
#include "platform/line/listen_socket.h"
#include "platform/line/listening_side.h"
#include "platform/line/outbound_queue.h"

namespace line {

// What the base keeps of every connection. A way in's connection derives
// from it with its `Stage` (an enum: a new connection's stage first, and
// kCall and kClosing) and adds its transport, `poll_fd()` (the socket) and
// `finished()` (to be dropped); it may carry the host's bytes otherwise
// (`put`) and hold more for the caller than `outbound` (`queued`).
template <class Stage>
struct ConnState {
    PeerAddress peer;
    Stage stage{};
    int64_t deadline_ms = 0;    // the stage's end (kClosing: the linger's)
    int64_t last_heard_ms = 0;  // the call's keep-alive counts from here
    bool answered = false;
    bool peer_closed = false;
    bool more = false;          // read but not yet room in inbound_
    OutboundQueue outbound;     // what is still to go to the caller
    base::PollReadiness ready;  // of poll_fd()

    // One of the host's bytes, on its way to the caller.
    void put(uint8_t byte) { outbound.push(byte); }
    // All that is still to go to the caller.
    size_t queued() const { return outbound.size(); }
};

// The members that reach into a Conn are defined in connected_side_impl.h
// and instantiated once, where the Conn is complete (net_side.cpp,
// ssh_side.cpp, web_side.cpp); the headers of the sides declare that
// instantiation extern.
template <class C>
class ConnectedSide : public ListeningSide {
  public:
    using Conn = C;

    ~ConnectedSide() override;
    ConnectedSide(const ConnectedSide&) = delete;
    ConnectedSide& operator=(const ConnectedSide&) = delete;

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
    // whether the caller is still there; 0 when the socket's own keep-alives
    // do.
    ConnectedSide(PreCallLimits limits, int64_t keep_alive_ms);

    // A connection just accepted, made ready for its first step (which may
    // be take_call()); nullptr when it could not be set up.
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
    bool service_conns(int64_t now_ms);
    // Holds a new connection, letting go the one admission.h says must make
    // room for it unless it is the caller already.
    void admit(std::unique_ptr<Conn> conn);
    // Lets go the held connection admission.h says must make room for
    // `newcomer` (a new one, or the caller's as it is let go).
    void make_room(const Conn& newcomer);

    PreCallLimits limits_;
    int64_t keep_alive_ms_;
};

}  // namespace line
