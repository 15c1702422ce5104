// Test helpers for the line back-ends: a loopback TCP caller and a rig that
// drives a Line on a test-controlled clock and collects what it delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/line/factory.h"
#include "platform/pc/line.h"

namespace line {
class VirtualModem;
}

namespace linetest {

// A caller on 127.0.0.1: a non-blocking socket that records what it receives.
class Caller {
  public:
    Caller() = default;
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Connects to 127.0.0.1:port from `source` (any loopback address).
    bool dial(int port, const char* source = "127.0.0.1");
    void send(const std::string& bytes);  // waits (bounded) until all is sent
    void hang_up();
    // Takes what has arrived; true when the other side has closed.
    bool drain();
    int fd() const { return fd_; }
    bool closed() const { return closed_; }
    std::string received;

  private:
    int fd_ = -1;
    bool closed_ = false;
};

// Many callers at once who say nothing (or what they are told to): the
// connects do not block, so a full backlog does not stall the test.
class Swarm {
  public:
    Swarm() = default;
    ~Swarm();
    Swarm(const Swarm&) = delete;
    Swarm& operator=(const Swarm&) = delete;

    // `count` more to 127.0.0.1:port from `source` (any loopback address).
    void dial(int port, int count, const char* source = "127.0.0.1");
    // Sends `bytes` on each one that is connected (what does not fit is dropped).
    void send_all(const std::string& bytes);
    // How many the other side has closed (end of stream or reset).
    int closed();
    // Whether the other side has closed connection i, and what it sent there.
    bool is_closed(int i);
    const std::string& received(int i);
    int size() const { return static_cast<int>(fds_.size()); }

  private:
    void take(size_t i);

    std::vector<int> fds_;
    std::vector<bool> closed_;
    std::vector<std::string> received_;
};

// A temporary directory for an SSH host key, removed at the end.
struct KeyDir {
    KeyDir();
    ~KeyDir();
    KeyDir(const KeyDir&) = delete;
    KeyDir& operator=(const KeyDir&) = delete;
    std::string key() const { return path + "/state/korvanel/host_key"; }
    std::string path;
};

// Drives a line: each pump() polls its descriptors, services it at `now_ms`,
// reads everything it offers into `dte` and drains the callers. Waits are bounded loops that
// fail only on a hang; virtual time moves only when asked.
class LineRig {
  public:
    explicit LineRig(std::unique_ptr<pc::Line> line) : line_(std::move(line)) {}
    pc::Line& line() { return *line_; }
    pc::Line* get() { return line_.get(); }

    void add(Caller* caller) { callers_.push_back(caller); }
    // Polls the line's descriptors, tells it what they have, services it.
    void service();
    void pump();
    // Pumps (sleeping briefly in between) until pred() holds; false after
    // the loop limit (several seconds of real time).
    bool until(const std::function<bool()>& pred, int max_loops = 5000);
    // Moves the clock on by `ms` in steps of `step_ms`, pumping each step.
    void advance(int64_t ms, int64_t step_ms = 10);
    void type(const std::string& text);  // writes each byte, pumping between
    bool dte_has(const std::string& text) const { return dte.find(text) != std::string::npos; }
    uint8_t status() const { return line_->status(); }

    int64_t now_ms = 1'000'000;
    std::string dte;

  private:
    std::unique_ptr<pc::Line> line_;
    std::vector<Caller*> callers_;
};

// A rig on a virtual modem listening on `ways` (as --comN takes them) at
// 9600 bit/s, DTR and RTS up, echo off; `modem` is set to the modem.
std::unique_ptr<LineRig> modem_rig(const std::string& ways, line::VirtualModem** modem,
                                   const line::LineSettings& settings = {});

}  // namespace linetest
