// The R command: one kind of mail shown message by message.
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "files/text_view.h"
#include "mail/mail.h"
#include "mail/mail_prompt.h"
#include "mail/mail_store.h"

namespace {

constexpr const char* kMenu[] = {
    "\r\n\r\n",
    "                Select mail to read :\r\n\r\n",
    "                       [P]ersonal mail\r\n",
    "                       p[U]blic mail\r\n",
    "                       [C]omments to the SysOp\r\n\r\n",
    "                       Select One : ",
};

// Indexed by the kind value, so the order must follow kMailPersonal, kMailPublic, kMailComments.
constexpr const char* kNoMail[] = {
    "\t\tSorry - no personal mail to read. ",
    "\t\tSorry - no public mail to read. ",
    "\t\tSorry - no comments to the SysOp to read. ",
};

}  // namespace

void read_mail() {
    char answer[2] = {0, 0};
    // A time-out returns at once without the closing pause. An unknown letter does not: it gives
    // kMailNone and still reaches the pause.
    if (mail_choose(kMenu, sizeof kMenu / sizeof kMenu[0], answer) == -1)
        return;
    int16_t kind = mail_kind_of(answer[0]);
    // Only comments need the operator's level here; public mail can be read at any level, although
    // deleting it cannot be done at any level.
    if (kind == kMailComments && caller_level() < host_config.level_sysop) {
        con_newlines(2, kWithBell);
        con_print("\tSorry - Insufficient security level for SysOp function.");
        con_newlines(2, kNoBell);
        kind = kMailNone;
    }
    if (kind != kMailNone) {
        char name[16];
        // The name goes without a directory to show_text_file. If no name could be made, the file
        // is not tried, and both failures print the same "no mail" text for the kind.
        if (mail_file_name(kind, call_state.user_index, name, sizeof name) != 0 ||
            show_text_file(name, 1) == -1) {
            con_newlines(2, kNoBell);
            con_print(kNoMail[kind]);
            con_newlines(2, kNoBell);
        }
    }
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
}
