// The logoff dialogue: a last comment to the operator or a way back to the
// menu, then the goodbye text and time for the line to carry it out.
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/dialogue.h"
#include "console/timer.h"
#include "files/text_view.h"
#include "mail/mail.h"
#include "mail/mail_prompt.h"
#include "serial/com.h"

namespace {
constexpr int32_t kLinePauseMs = 5000;
}

int16_t goodbye() {
    char answer[2] = {0, 0};
    con_newlines(2, kNoBell);
    con_print("    Leave a comment to the SysOp ([Y]/{N}) or [R]eturn to Korvanel?  ");
    if (con_input(1, answer, kEchoShow, kPromptTimeoutMs) != -1) {
        if (answer[0] == 'R' || answer[0] == 'r')
            return -1;
        if (answer[0] == 'Y' || answer[0] == 'y')
            enter_message(1);
    }
    con_newlines(5, kNoBell);
    show_text_file("KORVANEL.BYE", 0);
    con_newlines(5, kNoBell);
    if (call_state.port != nullptr)
        com_drain(call_state.port);
    // Time for the line to carry the goodbye out; none once the call is lost
    // (the caller dropped, or the host is asked to end), so the line is free
    // at once.
    timer_start(kLinePauseMs);
    while (timer_expired() == 0 && !con_call_lost()) {
    }
    return 0;
}
