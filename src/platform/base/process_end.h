// The one owner of the process's end. The stop signals (SIGTERM, SIGINT,
// SIGHUP) only note the request and wake the machine's idle wait. While the
// program watches for it (dos_break_watch), it sees the request through
// dos_break_requested() and finishes its work. Otherwise (it does not
// watch, or no longer, or it is still running after the grace time, or a
// second signal arrives) the machine ends the process in order: every line
// closed with DTR dropped, the terminal restored, exit status 1. SIGPIPE is
// ignored: an output that went away is an error of that write only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/device.h"

namespace base {

constexpr int kExitInterrupted = 1;
// Machine-clock time a program that watches for a request has to finish
// after it: enough for a call's abnormal end (the goodbye, the modem's last
// words, the logoff line, the hang-up), and within the 15 s a service
// manager gives before it kills.
constexpr int64_t kStopGraceMs = 10000;

// Installs the signal handlers (before curses, which then keeps its own out
// of the way) and ignores SIGPIPE. Idempotent.
void stop_signals_install();
// The device that watches for the request, for the machine to service, and
// lets the stop signals through (they may have been blocked by whoever
// started us; one pending arrives now). `close` ends that machine in order:
// every line closed with DTR dropped, what the journal still holds written,
// the terminal restored (build_machine.h gives it); once the watch has gone
// with its machine, the end closes nothing.
std::unique_ptr<Device> stop_watch_start(std::function<void()> close);
// 0, or the signal that asked the process to end.
int stop_signal();
// While the terminal is lent to a child program, SIGINT from its keyboard
// is the child's.
void stop_keyboard_lent(bool lent);
// Waits for child `pid` to end and returns its wait status. A stop request
// that comes meanwhile hangs the child up (SIGHUP to its process group when
// `group`, else to it alone), once, and the wait goes on until it has ended.
// -1 when there is no such child.
int stop_aware_wait(pid_t pid, bool group);
// The end of every run: the machine closed (see stop_watch_start), output
// flushed, and when a stop signal came, one line on standard error naming
// it. Returns the exit status: `status`, or kExitInterrupted after a stop
// signal.
int finish_process(int status);
// finish_process, then exit without unwinding the program.
[[noreturn]] void end_process(int status);

}  // namespace base
