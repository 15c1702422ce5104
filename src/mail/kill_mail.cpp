// The K command: a whole mail file deleted after one confirmation.
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "mail/mail.h"
#include "mail/mail_prompt.h"
#include "mail/mail_store.h"
#include "platform/dos.h"

namespace {

// mail_choose prints these pieces in order, and only when the command line did not already carry
// the kind letter.
constexpr const char* kMenu[] = {
    "\r\n\r\n",
    "                Select mail to delete :\r\n\r\n",
    "                       [P]ersonal mail (yours)\r\n",
    "                       p[U]blic mail\r\n",
    "                       [C]omments to the SysOp\r\n\r\n",
    "                       Select One : ",
};

struct KillTexts {
    const char* confirm;
    const char* nothing;
};
// The kind value is the index, so the order must stay personal 0, public 1, comments 2. kMailNone
// is -1 and must not reach kill_kind.
constexpr KillTexts kTexts[] = {
    {"    Ready to delete ALL of your Personal mail. ", "\t\tNo Personal mail to delete."},
    {"\tReady to delete ALL Public messages. ", "\t\tNo Public messages to delete."},
    {"\tReady to delete ALL SysOp Comments. ", "\t\tNo SysOp Comments to delete."},
};

void kill_kind(int16_t kind) {
    char path[kMailPathSize];
    // The path must be built before anything else, because the delete below uses it. A caller
    // without a mailbox and a mail file that cannot be opened end in the same message.
    if (mail_path(kind, call_state.user_index, path, sizeof path) != 0 ||
        mail_waiting(kind, call_state.user_index) == 0) {
        con_print(kTexts[kind].nothing);
        con_newlines(2, kNoBell);
        return;
    }
    con_print(kTexts[kind].confirm);
    con_print(" Continue ([Y]/{N}) ? : ");
    char answer[2] = {0, 0};
    const int16_t result = mail_read_key(answer);
    con_newlines(2, kNoBell);
    // Only a typed Y goes on to the delete. A time-out, an answer still NUL or another letter
    // leaves the file alone.
    if (result == -1 || (answer[0] != 'Y' && answer[0] != 'y'))
        return;
    con_print(dos_remove(path) == 0 ? "\t\t\t\tMail deleted. " : "\t\t\tMail not deleted. ");
    con_newlines(3, kNoBell);
}

}  // namespace

void kill_mail() {
    char answer[2] = {0, 0};
    con_newlines(3, kNoBell);
    int16_t kind = kMailNone;
    if (mail_choose(kMenu, sizeof kMenu / sizeof kMenu[0], answer) == 0)
        kind = mail_kind_of(answer[0]);
    // Personal mail needs no level, since the path comes from the caller's own account. A refusal
    // sets kMailNone instead of returning, so the closing pause still runs.
    if ((kind == kMailPublic || kind == kMailComments) &&
        caller_level() < host_config.level_sysop) {
        con_print("\tSorry - Insufficient security level for SysOp function.");
        con_newlines(3, kNoBell);
        kind = kMailNone;
    }
    if (kind != kMailNone)
        kill_kind(kind);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
}
