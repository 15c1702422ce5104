// The emulated PC's clock device: calendar time in milliseconds from one of
// two sources, the host's real clock or a virtual clock for tests. The
// program reads it through platform/clock.h.
#pragma once

#include <cstdint>

namespace pc {

class Clock {
  public:
    virtual ~Clock() = default;
    // A reading by the program: milliseconds since 1 January 1970 (UTC).
    // A virtual clock moves on by its step on every reading (the program's
    // readings skip the step while the machine is busy, see clock_read).
    virtual int64_t read_ms() = 0;
    // The same time without counting as a reading (used by the devices).
    virtual int64_t peek_ms() const = 0;
    // The same in microseconds: the UARTs time characters to the microsecond,
    // so that a byte leaves when its bit times have passed, not at the next
    // millisecond.
    virtual int64_t peek_us() const { return peek_ms() * 1000; }
    virtual bool is_virtual() const { return false; }
};

// The host's monotonic clock in milliseconds: real time for bounding waits
// outside the machine's own time (a lent line's child program).
int64_t monotonic_ms();

// Calendar time anchored on the monotonic clock at construction, so a step of
// the wall clock never stretches or cuts a time-out.
class RealClock : public Clock {
  public:
    RealClock();
    int64_t read_ms() override { return peek_ms(); }
    int64_t peek_ms() const override { return peek_us() / 1000; }
    int64_t peek_us() const override;

  private:
    int64_t anchor_epoch_us_ = 0;
    int64_t anchor_mono_us_ = 0;
};

// Test clock: advances only by itself, by a small step on every reading, or
// when advanced explicitly. It counts microseconds, so that a program reading
// the clock once per received byte is not slower in virtual time than the
// fastest line. Every run with the same inputs gives the same result.
class VirtualClock : public Clock {
  public:
    // Default start: Monday 2026-01-05 12:00:00 UTC.
    static constexpr int64_t kDefaultStartMs = 1767614400000;
    static constexpr int64_t kDefaultStepUs = 100;
    explicit VirtualClock(int64_t start_ms = kDefaultStartMs, int64_t step_us = kDefaultStepUs)
        : now_us_(start_ms * 1000), step_us_(step_us) {}
    int64_t read_ms() override { return (now_us_ += step_us_) / 1000; }
    int64_t peek_ms() const override { return now_us_ / 1000; }
    int64_t peek_us() const override { return now_us_; }
    bool is_virtual() const override { return true; }
    void advance(int64_t ms) { now_us_ += ms * 1000; }
    void advance_us(int64_t us) { now_us_ += us; }
    void set(int64_t ms) { now_us_ = ms * 1000; }
    void set_step_us(int64_t step_us) { step_us_ = step_us; }
    int64_t step_us() const { return step_us_; }

  private:
    int64_t now_us_;
    int64_t step_us_;
};

}  // namespace pc
