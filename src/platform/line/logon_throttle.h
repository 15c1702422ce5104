// Repeated failed logons from one source address slow down: after
// `failures` failed logons within `window_ms`, the address hears the busy
// notice on every way in of the modem for `window_ms`. The record is
// bounded (kMaxSources addresses; the stalest goes first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace line {

struct ThrottleSettings {
    int failures = 3;  // 0: no throttle
    int64_t window_ms = 10 * 60 * 1000;
};

class LogonThrottle {
  public:
    static constexpr size_t kMaxSources = 256;

    void configure(const ThrottleSettings& settings) { settings_ = settings; }
    const ThrottleSettings& settings() const { return settings_; }

    // A failed logon from `address`; true when it starts holding the address.
    bool failed(const std::string& address, int64_t now_ms);
    // The address hears the busy notice now.
    bool holds(const std::string& address, int64_t now_ms) const;

  private:
    struct Source {
        std::string address;
        std::vector<int64_t> failed_ms;  // within the window, oldest first
        int64_t held_until_ms = 0;
        int64_t last_ms = 0;
    };
    void forget_stale(int64_t now_ms);

    ThrottleSettings settings_;
    std::vector<Source> sources_;
};

}  // namespace line
