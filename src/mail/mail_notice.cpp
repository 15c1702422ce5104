// The new-mail notice after logon: which kinds of mail wait for the caller.
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "mail/mail.h"
#include "mail/mail_store.h"

void mail_notice() {
    const int16_t caller = call_state.user_index;
    // Set once a notice is out: the first one printed brings three line ends before it, later ones
    // follow directly, and the closing pause is skipped when nothing was printed.
    bool shown = false;
    if (mail_waiting(kMailPersonal, caller) != 0) {
        con_newlines(3, kWithBell);
        con_print("\t\t>>> You have Personal mail waiting! <<<");
        con_newlines(2, kNoBell);
        shown = true;
    }
    if (mail_waiting(kMailPublic, caller) != 0) {
        if (!shown)
            con_newlines(3, kNoBell);
        con_print("\t\t     There is Public mail to read");
        con_newlines(2, kNoBell);
        shown = true;
    }
    // The level is tested first, so for callers below it the comments file is not even opened and
    // they are not told of it.
    if (caller_level() >= host_config.level_sysop && mail_waiting(kMailComments, caller) != 0) {
        if (!shown)
            con_newlines(3, kNoBell);
        con_print("\t\t   There are SysOp Comments to read");
        con_newlines(2, kNoBell);
        shown = true;
    }
    if (shown)
        con_wait_enter(kPromptTimeoutMs);
}
