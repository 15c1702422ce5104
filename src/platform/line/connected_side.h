// A way in that holds its callers' connections itself (SSH, the web page):
// the connections, the one that is the caller, what the caller sent, and the
// busy and incoming marks. A Conn has `answered`, `peer_closed` and an
// OutboundQueue `outbound` of what is still to go to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/byte_queue.h"
#include "platform/line/caller_side.h"

namespace pc {

template <class Conn>
class ConnectedSide : public CallerSide {
  public:
    void set_busy(bool busy) override { busy_ = busy; }
    bool take_incoming() override {
        const bool was = incoming_;
        incoming_ = false;
        return was;
    }
    bool has_caller() const override { return caller_ != nullptr; }
    bool peer_closed() const override { return caller_ != nullptr && caller_->peer_closed; }
    // The notice goes out on the caller's connection before it is closed.
    void turn_away(const std::string& notice, int64_t now_ms) override {
        if (caller_ != nullptr && !caller_->answered && !caller_->peer_closed)
            caller_->outbound.append(notice);
        this->hang_up(now_ms);
    }
    bool read(uint8_t* byte) override { return inbound_.pop(byte); }
    void send(uint8_t byte) override {
        if (caller_ == nullptr || !caller_->answered || caller_->peer_closed)
            return;
        if (caller_->outbound.full())
            return;  // the caller has stopped reading
        caller_->outbound.push(byte);
    }

    // Connections held, the caller's included (for tests).
    size_t connections() const { return conns_.size(); }

  protected:
    explicit ConnectedSide(size_t inbound_capacity) : inbound_(inbound_capacity) {}

    bool busy_ = false;
    bool incoming_ = false;
    std::vector<std::unique_ptr<Conn>> conns_;
    Conn* caller_ = nullptr;
    ByteQueue inbound_;
};

}  // namespace pc
