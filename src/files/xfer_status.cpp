// The transfer status window on the operator's screen: blocks, bytes and
// the latest status text of the engine, and whose transfer it is.
#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/transfer_common.h"
#include "platform/conio.h"
#include "screen/screen.h"

namespace {

// Shows a built-in transfer on the operator's screen. status_open prints the opening notices, then
// draws the window with its labels and the user's name; after that xfer_status_update rewrites
// only the values, so the window must be open before the engine reports progress. Closing it is
// left to the command, as receive_built_in does.
constexpr int16_t kWindowRow = 5;
constexpr int16_t kWindowCol = 10;
constexpr int16_t kWindowRows = 10;
constexpr int16_t kWindowCols = 60;
constexpr int16_t kLabelCol = 12;
// Labels use screen positions, values positions inside the window: label column 12 plus 15
// characters is 27, and so is 10 + 18 - 1. Likewise screen row 7 is window row 3.
constexpr int16_t kValueCol = 18;                                        // inside the window
constexpr const char* kStatusBlank = "                               ";  // 31 blanks

void status_open(const char* notice, const char* begin, bool extra_line, const char* blocks_label,
                 const char* bytes_label) {
    con_newlines(2, kNoBell);
    con_print(notice);
    con_newlines(1, kNoBell);
    con_print(begin);
    if (extra_line)
        con_newlines(1, kNoBell);
    char* work = message_draft.lines[kWorkText];
    // Only now may the work text be cleared: `notice` can be that same buffer, as in
    // receive_built_in, and has to be printed first.
    zero_fill(80, work);
    scr_window_open(kWindowRow, kWindowCol, kWindowRows, kWindowCols, scr_text_attr, scr_frame_attr,
                    0);
    scr_write_at(7, kLabelCol, scr_text_attr, blocks_label);
    scr_write_at(8, kLabelCol, scr_text_attr, bytes_label);
    scr_write_at(10, kLabelCol, scr_text_attr, "     Status  : ");
    const UserAccount* user = host_config.users[call_state.user_index];
    std::snprintf(work, kDraftLineSize, "        User : %s %s", user->first_name, user->last_name);
    scr_write_at(12, kLabelCol, scr_text_attr, work);
}

}  // namespace

void download_status_open(const char* notice) {
    status_open(notice, "\tBegin your Download... (CTRL-X to Abort)", false,
                "# Blks Sent  : ", "# Bytes Sent : ");
}

void upload_status_open(const char* notice) {
    status_open(notice, "\tBegin your Upload... (CTRL-X to Abort)", true,
                "# Blks Rcvd  : ", "# Bytes Rcvd : ");
}

void xfer_status_update(int32_t blocks, int32_t bytes, const char* text) {
    // A negative count leaves the number on the screen as it is.
    if (blocks >= 0) {
        scr_goto(3, kValueCol);
        cprintf("%ld", static_cast<long>(blocks));
    }
    if (bytes >= 0) {
        scr_goto(4, kValueCol);
        cprintf("%ld", static_cast<long>(bytes));
    }
    scr_goto(6, kValueCol);
    // Blanks wipe the previous status first, or the tail of a longer text would remain; a null
    // text just clears the field.
    cputs(kStatusBlank);
    scr_goto(6, kValueCol);
    if (text != nullptr)
        cprintf("%s", text);
}
