#include "platform/line/virtual_modem.h"

#include <algorithm>

#include "platform/line/event_journal.h"
#include "platform/line/net_side.h"

namespace line {

VirtualModem::VirtualModem(CodecKind kind, HayesOptions options)
    : kind_(kind), hayes_(this, options) {}

int VirtualModem::listen_on(const std::string& host, int port, std::string* error) {
    auto side = std::make_unique<NetSide>(kind_);
    if (side->listen_on(host, port, error) != 0)
        return 1;
    add_side(std::move(side));
    return 0;
}

void VirtualModem::add_side(std::unique_ptr<CallerSide> side) {
    sides_due_ = true;
    side->set_throttle(&throttle_);
    net_.add(std::move(side));
}

bool VirtualModem::net_answer() {
    sides_due_ = true;
    inbound_dry_ = false;
    if (!net_.answer())
        return false;
    const CallerSide* side = net_.caller_side();
    const PeerAddress* peer = side != nullptr ? side->caller_peer() : nullptr;
    call_way_ = peer != nullptr ? side->way() : "";
    call_peer_ = peer != nullptr ? *peer : PeerAddress{};
    if (!call_way_.empty())
        event_line("call answered: " + call_origin());
    return true;
}

void VirtualModem::net_hang_up() {
    call_way_.clear();
    release_output();
    net_.hang_up(now_ms_);
}

void VirtualModem::net_send(uint8_t byte) {
    if (burst_.full())
        release_output();
    burst_.push(byte);
}

void VirtualModem::net_turn_away(const std::string& notice) {
    release_output();
    net_.turn_away(notice, now_ms_);
}

void VirtualModem::release_output() {
    sides_due_ = true;
    burst_.release(now_ms_, [this](uint8_t byte) { net_.send(byte); });
}

std::string VirtualModem::call_origin() const {
    return call_way_.empty() ? std::string()
                             : event_origin(call_way_, call_peer_.address, call_peer_.port);
}

bool VirtualModem::logon_failed(const std::string& names) {
    if (call_way_.empty())
        return false;
    const std::string origin = call_origin();
    event_logon_failed(origin, names);
    if (throttle_.failed(call_peer_.source, now_ms_)) {
        const ThrottleSettings& s = throttle_.settings();
        event_line("held busy: " + origin + " for " + std::to_string(s.window_ms / 60000) +
                   " minutes after " + std::to_string(s.failures) + " failed logons");
    }
    return true;
}

void VirtualModem::set_control(bool dtr, bool rts) {
    (void)rts;
    hayes_.set_dtr(dtr, now_ms_);
}

bool VirtualModem::read(uint8_t* byte) {
    if (hayes_.take_dte_byte(byte))
        return true;
    if (!hayes_.on_line() || inbound_dry_)
        return false;
    if (!net_.read(byte)) {
        inbound_dry_ = told_;
        return false;
    }
    sides_due_ = true;  // room for more, or the hang-up behind the last byte
    return true;
}

void VirtualModem::collect_fds(std::vector<pollfd>& fds) {
    fds_begin_ = fds.size();
    net_.collect_fds(fds);
    fds_end_ = fds.size();
}

void VirtualModem::take_ready(const std::vector<pollfd>& polled) {
    net_.take_ready(polled);
    told_ = true;
    if (polled.size() < fds_end_) {
        sides_due_ = true;
        return;
    }
    for (size_t i = fds_begin_; i < fds_end_; ++i)
        sides_due_ = sides_due_ || polled[i].revents != 0;
}

// The caller's hang-up reaches the modem once what the caller sent before it
// has been taken (or cannot be taken, off line).
bool VirtualModem::check_caller_gone() {
    if (!net_.peer_closed())
        return false;
    if (hayes_.on_line() && !net_.inbound_empty())
        return false;
    release_output();
    net_.hang_up(now_ms_);
    hayes_.caller_gone();
    // Until the DTE hangs up the call is still held: whoever dials in meanwhile
    // hears the busy notice (also while the line is lent to a child, whose
    // pump serves only the network side).
    net_.set_held(hayes_.connected());
    return true;
}

bool VirtualModem::serve_sides(int64_t now_ms) {
    sides_ms_ = now_ms;
    sides_state_ = hayes_.state();
    inbound_dry_ = false;
    net_.set_held(hayes_.connected() && !net_.has_caller());
    bool moved = net_.service(now_ms);
    if (net_.take_incoming()) {
        hayes_.incoming_call(now_ms);
        moved = true;
    }
    moved |= check_caller_gone();
    // What moved may have left more for the next pass.
    sides_due_ = moved || !told_;
    return moved;
}

bool VirtualModem::service(int64_t now_ms) {
    now_ms_ = now_ms;
    // The bytes of a burst go on together, in time for this service to
    // write them.
    bool moved = false;
    if (burst_.due(now_ms)) {
        release_output();
        moved = true;
    }
    if (sides_due_ || now_ms != sides_ms_ || hayes_.state() != sides_state_)
        moved |= serve_sides(now_ms);
    bool had = hayes_.has_dte_bytes();
    HayesModem::State state = hayes_.state();
    hayes_.tick(now_ms);
    moved |= hayes_.has_dte_bytes() != had || hayes_.state() != state;
    return moved;
}

int64_t VirtualModem::next_event_ms() const {
    return std::min({hayes_.next_event_ms(), net_.next_event_ms(), burst_.next_event_ms()});
}

}  // namespace line
