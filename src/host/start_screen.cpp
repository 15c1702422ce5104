/*
 * Draws the first screen of start-up, before the configuration is read.
 */
#include "host/host_control.h"
#include "platform/conio.h"
#include "screen/screen.h"

namespace {
constexpr int16_t kTitleRow = 7;
constexpr int16_t kStatusRow = 16;
constexpr int16_t kFirstCol = 1;
constexpr int16_t kLastCol = 80;
constexpr int16_t kLightGrey = 7;
constexpr int16_t kBlack = 0;
constexpr int16_t kCursorHidden = 0;
}  // namespace

void host_start_screen() {
    scr_init();
    // The attributes come before the drawing, since scr_center below is passed scr_text_attr.
    scr_text_attr = scr_attr(kLightGrey, kBlack);
    scr_frame_attr = scr_attr(kLightGrey, kBlack);
    scr_title_attr = scr_attr(kLightGrey, kBlack);
    clrscr();
    // Stays hidden until a local logon or shutdown shows it again.
    scr_cursor(kCursorHidden);
    scr_center(kTitleRow, kFirstCol, kLastCol, scr_text_attr, kHostTitle);
    scr_center(kStatusRow, kFirstCol, kLastCol, scr_text_attr, "Initializing...");
}
