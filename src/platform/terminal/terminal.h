// The operator's terminal: draws the text buffer with curses (code page 437
// as Unicode, attributes as colours, the hardware cursor) and turns the keys
// typed there into DOS key codes for the Keyboard. Without a terminal
// (standard input or output not a tty, no usable TERM) or when asked to run
// headless, nothing is drawn, no key arrives and console output goes to
// standard output as the journal (lines as the screen shows them) instead.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/machine.h"

namespace terminal {

class Terminal;

// Unless `headless` or no terminal is usable, adds to `m` a Terminal that
// renders its screen (Video, Console) and feeds its Keyboard. In
// headless mode the journal of console output goes to standard output. Installs
// the handlers that put the terminal back on exit and on fatal signals (the
// stop signals are process_end's, which restores it in order). Returns the
// Terminal, or nullptr when headless.
Terminal* screen_attach(pc::Machine& m, bool headless);

// True when a Terminal renders the screen of the installed machine.
bool terminal_active();

// Stop rendering and give the terminal back in its normal mode, leaving the
// final screen's text on it. Idempotent; also runs at exit.
void terminal_finish();

// Lend the terminal to a child program (the operator's shell): suspend puts
// the terminal in its normal mode and stops drawing and key reading; resume
// takes it back and redraws everything. Both do nothing when headless.
// Signals from the terminal's keyboard (Ctrl-C in the child) do not end this
// process while suspended.
void terminal_suspend();
void terminal_resume();

// For other signal handlers: put the terminal back in its normal mode and
// leave the screen's text on it. Async-signal-safe.
void terminal_emergency_restore();

class Terminal : public base::Device {
  public:
    // Frames are drawn at most this often (machine clock).
    static constexpr int64_t kFrameMs = 16;

    ~Terminal() override;
    bool service(int64_t now_ms) override;
    void collect_fds(std::vector<pollfd>& fds) override;
    // When a changed screen is due to be drawn, so an idle machine wakes for it.
    int64_t next_event_ms() const override;

  private:
    friend Terminal* screen_attach(pc::Machine& m, bool headless);
    Terminal() = default;
    int64_t last_frame_ms_ = INT64_MIN / 2;
};

}  // namespace terminal
