#include "console/line_edit.h"

#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "platform/conio.h"

namespace {

// Where the line being typed begins on the local screen; the caller's side
// has no positioning and is driven with BS and spaces only.
struct LineOrigin {
    int column = 1;
    int row = 1;
};

void carry_out(const LedActions& actions, LineOrigin* origin) {
    for (int16_t i = 0; i < actions.count; ++i) {
        const LedAction& a = actions.items[i];
        switch (a.op) {
            case LedOp::kEchoHere:
                con_local_char(static_cast<char>(a.value));
                break;
            case LedOp::kEchoThere:
                con_send_byte(static_cast<uint8_t>(a.value));
                break;
            case LedOp::kCursor:
                gotoxy(origin->column + a.value, origin->row);
                break;
            case LedOp::kRubOut:
                con_send_byte(kBackspace);
                con_send_byte(' ');
                con_send_byte(kBackspace);
                gotoxy(origin->column + a.value, origin->row);
                con_local_char(' ');
                break;
            case LedOp::kPrint:
                con_print(a.text);
                break;
            case LedOp::kLineStart:
                origin->column = wherex();
                origin->row = wherey();
                break;
            case LedOp::kLineEnd:
                con_newlines(1, kNoBell);
                break;
            case LedOp::kWrap:  // shown by the rub-outs and the next line's print
            case LedOp::kFinished:
                break;
        }
    }
}

}  // namespace

int16_t line_edit(int16_t width, int16_t mode, int32_t timeout_ms) {
    LineEditor ed;
    LedActions actions;
    LineOrigin origin;
    led_start(&ed, &message_draft, width, mode, &actions);
    carry_out(actions, &origin);
    bool armed = false;
    while (!ed.finished) {
        InputSide side = InputSide::kCaller;
        const int16_t in = con_poll_timed(&armed, timeout_ms, &side);
        if (in == kInputTimedOut)
            return -1;  // what was typed stays in the lines, without a line end
        if (in == kKeyNone)
            continue;
        led_key(&ed, in, side, &actions);
        carry_out(actions, &origin);
    }
    return ed.result;
}
