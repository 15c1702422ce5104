/*
 * Runs the operator page and the chat that may follow. page_operator serves remote calls: it
 * rings, and between rings polls for a lost call, a byte from the caller or the operator's F1,
 * each of which ends the page. F1 leads into operator_chat, which hands both sides to line_edit
 * and shows the cursor just for that time.
 */
#include "screen/chat.h"

#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/line_edit.h"
#include "console/timer.h"
#include "platform/conio.h"
#include "screen/screen.h"
#include "serial/com.h"

namespace {

constexpr int kPageRings = 15;
constexpr int32_t kRingPeriodMs = 2000;
constexpr int32_t kUnavailablePauseMs = 120000;
constexpr int16_t kChatWidth = 75;
constexpr int32_t kChatSilenceMs = 3600000;

const UserAccount* calling_user() {
    const int16_t i = call_state.user_index;
    // A negative or too large index gives null, and page_operator then prints an empty name.
    if (i < 0 || i >= host_config.user_count || i >= kMaxUsers)
        return nullptr;
    return host_config.users[i];
}

}  // namespace

void page_operator() {
    if (call_state.local_call != 0)
        return;
    if (host_config.chat_enabled == 0) {
        con_newlines(1, kNoBell);
        con_print("\tSorry! Operator is unavailable.");
        con_newlines(1, kNoBell);
        if (call_state.expert_mode == 0)
            con_wait_enter(kUnavailablePauseMs);
        return;
    }
    con_newlines(1, kNoBell);
    con_print("\tPaging operator for 30 seconds. Press any key to cancel.");
    con_newlines(1, kNoBell);

    const UserAccount* user = calling_user();
    cprintf("\n\t%s %s is Paging...\n", user != nullptr ? user->first_name : "",
            user != nullptr ? user->last_name : "");
    cprintf("\tSysOp - Press <F1> to initiate Chat, then <F1> to cancel\n");

    const char bell[2] = {static_cast<char>(kBell), '\0'};
    // Fifteen rings of 2000 ms each make the 30 seconds announced to the caller.
    for (int ring = 0; ring < kPageRings; ++ring) {
        timer_start(kRingPeriodMs);
        con_print(bell);
        while (!timer_expired()) {
            if (con_call_lost())
                return;  // the call is lost: nobody to page for
            if (call_state.port != nullptr && com_get(call_state.port) != -1)
                return;  // the caller's byte cancels the page and is used up
            const int16_t key = con_poll_key();
            if (key == kKeyExtended + kScanF1) {
                operator_chat();
                return;
            }
        }
    }
}

void operator_chat() {
    scr_cursor(1);
    con_newlines(2, kNoBell);
    con_print("        SysOp Chat Active");
    con_newlines(2, kNoBell);
    // Blocks until the editor returns, so the closing message and the hidden cursor follow however
    // the chat ended.
    line_edit(kChatWidth, kEditChat, kChatSilenceMs);
    con_newlines(2, kNoBell);
    con_print("        SysOp Chat Ended");
    con_newlines(2, kNoBell);
    scr_cursor(0);
}
