// Waiting for calls: the waiting screen, the modem's ring messages, the ring
// indicator in ISDN mode, the operator's keys and the timed event, about once
// a second; and serving a call once one is to be served.
#include <cstring>

#include "calllog/call_event.h"
#include "config/tables.h"
#include "console/answer.h"
#include "console/console.h"
#include "console/modem.h"
#include "console/timer.h"
#include "files/text_view.h"
#include "host/host_control.h"
#include "logon/logon.h"
#include "mail/mail.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "serial/com.h"

namespace {

constexpr int16_t kFirstCol = 1;
constexpr int16_t kLastCol = 80;
constexpr int16_t kChatRow = 14;
constexpr int16_t kCursorHidden = 0;
constexpr int16_t kCursorShown = 1;
constexpr int32_t kPassReadMs = 1000;
constexpr int32_t kAnswerSendMs = 1000;
constexpr int32_t kConnectReadMs = 10000;
constexpr int16_t kConnectReads = 9;
constexpr int16_t kDots = 10;
constexpr int32_t kDotPauseMs = 500;
constexpr int32_t kBulletinPauseMs = 120000;
constexpr int16_t kClearedResponseBytes = 128;

constexpr int kKeyEsc = 27;
constexpr int kKeyReturn = 13;
constexpr int kScanF1 = 59;

const char* const kChatEnabled = "Chat Mode <ENABLED> ";
const char* const kChatDisabled = "Chat Mode <DISABLED>";

struct ScreenRow {
    int16_t row;
    const char* text;
};
constexpr ScreenRow kWaitingRows[] = {
    {11, "Waiting for Ring"},
    {16, "Press <RETURN> once for local logon"},
    {17, "Press <ESC> to exit Korvanel"},
    {20, "Press <F1> to toggle Chat Mode"},
};

void center(int16_t row, const char* text) {
    scr_center(row, kFirstCol, kLastCol, scr_text_attr, text);
}

void empty_response() {
    std::memset(call_state.response, 0, kClearedResponseBytes);
}

// Back to the waiting screen after a call or a ringback that did not come.
void restore_waiting_screen() {
    if (call_state.port != nullptr)
        com_flush_input(call_state.port);
    scr_cursor(kCursorHidden);
    clrscr();
    show_waiting_screen();
}

void event_since_call_began() {
    if (host_config.event_defined == 1)
        host_control.exit_requested = event_due(kEventSinceCallBegan);
}

// The modem connects: its message gives the rate, then ten dots and a bell.
void await_connect() {
    clrscr();
    for (int16_t i = 0; i < kConnectReads; ++i) {
        modem_read_response(kConnectReadMs);
        if (call_state.response[0] != '\0')
            break;
    }
    detect_connect_rate();
    call_state.local_call = 0;
    for (int16_t i = 0; i < kDots; ++i) {
        con_print(".");
        delay_ms(kDotPauseMs);
    }
    con_newlines(2, kWithBell);
}

void answer_ring() {
    capture_call_time();
    if (host_config.ringback == 1) {
        host_control.call_pending = wait_ringback();
        if (host_control.call_pending == 0) {
            restore_waiting_screen();
            event_since_call_began();
        }
    } else {
        modem_send("ATA\r", kAnswerSendMs);
        host_control.call_pending = 1;
    }
    if (host_control.call_pending != 0)
        await_connect();
}

void toggle_chat() {
    if (host_config.chat_enabled == 0) {
        center(kChatRow, kChatEnabled);
        host_config.chat_enabled = 1;
    } else {
        center(kChatRow, kChatDisabled);
        host_config.chat_enabled = 0;
    }
}

void operator_key() {
    if (kbhit() == 0)
        return;
    const int key = getkey();
    if (key == kKeyEsc) {
        host_control.exit_requested = 1;
    } else if (key == kKeyReturn) {
        capture_call_time();
        clrscr();
        call_state.local_call = 1;
        scr_cursor(kCursorShown);
        call_state.user_index = -1;
        host_control.call_pending = 1;
    } else if (key == 0 && getkey() == kScanF1) {
        toggle_chat();
    }
}

void idle_pass() {
    call_state.expert_mode = 0;
    if (host_config.event_defined == 1)
        host_control.exit_requested = event_due(kEventExactMinute);
    modem_read_response(kPassReadMs);
    if (host_config.isdn == 1 && com_ring(call_state.port) == 1 &&
        isdn_answer(call_state.port) == 1) {
        host_control.call_pending = 1;
        call_state.local_call = 0;
        capture_call_time();
    }
    if (std::strstr(call_state.response, "RING") != nullptr)
        answer_ring();
    operator_key();
    if (host_control.call_pending != 0)
        serve_call();
}

}  // namespace

void show_waiting_screen() {
    center(7, kHostTitle);
    for (const ScreenRow& r : kWaitingRows)
        center(r.row, r.text);
    center(12, host_config.ringback == 1 ? " Ringback Enabled " : " Ringback Not Enabled ");
    center(kChatRow, host_config.chat_enabled == 1 ? kChatEnabled : kChatDisabled);
}

void idle_loop() {
    host_control.call_pending = 0;
    while (host_control.exit_requested == 0)
        idle_pass();
}

void serve_call() {
    // A stop request during the call ends the call as a lost one (its inputs
    // and waits end at once); once the call is over, the request ends the
    // host. Between calls a request ends it at once.
    dos_break_watch(1);
    host_control.call_over = 0;
    show_text_file("KORVANEL.WEL", 0);
    con_newlines(1, kNoBell);
    call_state.user_index = logon();
    empty_response();
    if (call_state.user_index < 0) {
        host_control.call_over = 1;
        if (call_state.user_index == kLogonOperatorQuit)
            host_control.exit_requested = 1;
    } else if (show_text_file("KORVANEL.BUL", 0) == 0) {
        con_wait_enter(kBulletinPauseMs);
    }
    if (host_control.call_over == 0)
        mail_notice();
    while (host_control.call_over == 0)
        command_pass();
    end_call();
    dos_break_watch(0);

    restore_waiting_screen();
    if (host_control.exit_requested == 0)
        event_since_call_began();
    empty_response();
    host_control.call_pending = 0;
}
