/*
 * Provides a scripted far end for a serial port and a machine on a virtual clock to run it on.
 * Builder calls queue steps, service() works through them in order, and read() and write()
 * exchange bytes with the port and record them with their times. TestMachine installs its machine
 * for the length of a test, and its watchdog stops code that runs too long by throwing out of a
 * device's service call.
 */
#include "support/test_machine.h"

#include "platform/state_reset.h"

namespace kvtest {

ScriptedLine& ScriptedLine::expect(std::string text) {
    Step s;
    s.kind = Step::kExpect;
    s.text = std::move(text);
    steps_.push_back(std::move(s));
    return *this;
}

ScriptedLine& ScriptedLine::send(std::string bytes) {
    Step s;
    s.kind = Step::kSend;
    s.text = std::move(bytes);
    steps_.push_back(std::move(s));
    return *this;
}

ScriptedLine& ScriptedLine::wait(int64_t ms) {
    Step s;
    s.kind = Step::kWait;
    s.ms = ms;
    steps_.push_back(std::move(s));
    return *this;
}

ScriptedLine& ScriptedLine::carrier(bool on) {
    Step s;
    s.kind = Step::kLines;
    s.mask = pc::kLineDCD;
    s.on = on;
    steps_.push_back(std::move(s));
    return *this;
}

ScriptedLine& ScriptedLine::ring(bool on) {
    Step s;
    s.kind = Step::kLines;
    s.mask = pc::kLineRI;
    s.on = on;
    steps_.push_back(std::move(s));
    return *this;
}

ScriptedLine& ScriptedLine::then(std::function<void(ScriptedLine&)> action) {
    Step s;
    s.kind = Step::kAction;
    s.action = std::move(action);
    steps_.push_back(std::move(s));
    return *this;
}

// Bytes only queue up here; read() hands them over one at a time and records each at that moment.
void ScriptedLine::push(std::string_view bytes) {
    for (char c : bytes)
        to_send_.push_back(static_cast<uint8_t>(c));
}

void ScriptedLine::set_lines(uint8_t mask, bool on) {
    status_ = on ? static_cast<uint8_t>(status_ | mask) : static_cast<uint8_t>(status_ & ~mask);
}

void ScriptedLine::set_control(bool dtr, bool rts) {
    if (dtr != dtr_)
        dtr_changes_.emplace_back(stamp(), dtr);
    // Worked out before the fields are overwritten. The callback then sees the new state, and
    // setting the same levels again does not call it.
    const bool changed = dtr != dtr_ || rts != rts_;
    dtr_ = dtr;
    rts_ = rts;
    if (changed && on_control)
        on_control(*this, dtr, rts);
}

void ScriptedLine::write(uint8_t byte) {
    // Recorded before the callback runs, so what on_byte pushes in answer comes later in the
    // transcript.
    transcript_.push_back(Byte{false, byte, stamp()});
    from_uart_.push_back(static_cast<char>(byte));
    if (on_byte)
        on_byte(*this, byte);
}

bool ScriptedLine::read(uint8_t* byte) {
    if (to_send_.empty())
        return false;
    *byte = to_send_.front();
    to_send_.pop_front();
    transcript_.push_back(Byte{true, *byte, stamp()});
    to_uart_.push_back(static_cast<char>(*byte));
    return true;
}

bool ScriptedLine::run_step(Step& step) {
    switch (step.kind) {
        case Step::kExpect: {
            // The search goes on from the end of the last match, so text that came before this
            // step was reached still counts, but no byte is matched twice. With "OKOK" received, a
            // first expect of "OK" moves the mark to 2 and a second one to 4.
            size_t at = from_uart_.find(step.text, expect_from_);
            if (at == std::string::npos)
                return false;
            expect_from_ = at + step.text.size();
            return true;
        }
        case Step::kSend:
            push(step.text);
            return true;
        case Step::kWait:
            // A negative value means the wait has not begun. Time runs from the first service that
            // reaches the step, not from when it was queued: a wait of 500 reached at 2000 ends at
            // 2500.
            if (wait_until_ms_ < 0)
                wait_until_ms_ = now_ms_ + step.ms;
            if (now_ms_ < wait_until_ms_)
                return false;
            wait_until_ms_ = -1;
            return true;
        case Step::kLines:
            set_lines(step.mask, step.on);
            return true;
        case Step::kAction:
            step.action(*this);
            return true;
    }
    return true;
}

bool ScriptedLine::service(int64_t now_ms) {
    now_ms_ = now_ms;
    bool busy = false;
    // Several steps may finish in one call; one that cannot finish stays in front and holds back
    // those behind it.
    while (!steps_.empty()) {
        if (!run_step(steps_.front()))
            break;
        steps_.pop_front();
        busy = true;
    }
    return busy;
}

// Only a wait that has begun has a known time. An expect depends on the host's bytes, so it
// reports no event of its own.
int64_t ScriptedLine::next_event_ms() const {
    if (!steps_.empty() && steps_.front().kind == Step::kWait && wait_until_ms_ >= 0)
        return wait_until_ms_;
    return INT64_MAX;
}

class TestMachine::Watchdog : public base::Device {
  public:
    int64_t limit_ms = INT64_MAX;
    bool service(int64_t now_ms) override {
        if (now_ms >= limit_ms) {
            // Disarmed before the throw, so servicing the devices again during cleanup does not
            // throw a second time.
            limit_ms = INT64_MAX;
            throw BudgetExceeded{};
        }
        return false;
    }
};

namespace {
std::unique_ptr<pc::VirtualClock> make_clock(int64_t start_ms, int64_t step_us,
                                             pc::VirtualClock** out) {
    // The machine takes ownership of the clock; the plain pointer is kept aside for the tests' own
    // use.
    auto clock = std::make_unique<pc::VirtualClock>(start_ms, step_us);
    *out = clock.get();
    return clock;
}
constexpr int64_t kDefaultWatchdogMs = 24LL * 3600 * 1000;
}  // namespace

TestMachine::TestMachine(int64_t start_ms, int64_t step_us)
    : machine_(make_clock(start_ms, step_us, &clock_)) {
    state_reset_all();  // no test sees what another left behind
    pc::install(&machine_);
    watchdog_ = machine_.add(std::make_unique<Watchdog>());
    set_watchdog(start_ms + kDefaultWatchdogMs);
}

TestMachine::~TestMachine() {
    pc::install(nullptr);
}

ScriptedLine& TestMachine::attach_line(int com) {
    auto line = std::make_unique<ScriptedLine>();
    ScriptedLine* raw = line.get();
    raw->use_clock(clock_);
    machine_.com(com).attach(std::move(line));
    return *raw;
}

// Takes a point on the virtual clock, not a duration.
void TestMachine::set_watchdog(int64_t at_ms) {
    watchdog_->limit_ms = at_ms;
}

bool TestMachine::run_until(const std::function<bool()>& pred, int64_t budget_ms) {
    int64_t end_ms = now_ms() + budget_ms;
    // The condition is tested before the time, so one that already holds succeeds even with a
    // budget of 0, and one met by the last idle step still counts.
    while (!pred()) {
        if (now_ms() >= end_ms)
            return false;
        machine_.cpu_idle();
    }
    return true;
}

bool TestMachine::run_within(int64_t budget_ms, const std::function<void()>& body) {
    int64_t saved = watchdog_->limit_ms;
    watchdog_->limit_ms = now_ms() + budget_ms;
    bool finished = true;
    try {
        body();
    } catch (const BudgetExceeded&) {
        finished = false;
    }
    // Needed after a timeout too, because the watchdog has cleared its own limit by then.
    watchdog_->limit_ms = saved;
    return finished;
}

}  // namespace kvtest
