// The E command and the goodbye's comment: the kind and addressee, the draft
// typed with the wrapped line editor, then the edit menu until the message
// is saved or dropped.
#include <cstring>

#include "config/letter_case.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/line_edit.h"
#include "logon/split_word.h"
#include "mail/mail.h"
#include "mail/mail_prompt.h"
#include "mail/mail_store.h"
#include "mail/message_edit.h"

namespace {

// Index of the twentieth and last line. The menu refuses an insert once the draft reaches it.
constexpr int16_t kLastLine = 19;
constexpr int16_t kLineWidth = 70;
constexpr int16_t kNameWidth = 48;
constexpr int16_t kDraftClear = 80;

constexpr const char* kKindMenu[] = {
    "\r\n\r\n",
    "                Select a mail message type :\r\n\r\n",
    "                       [P]ersonal mail (private)\r\n",
    "                       p[U]blic mail\r\n",
    "                       [C]omment to the SysOp\r\n\r\n",
    "                       Select One : ",
};
constexpr const char* kInstructions[] = {
    "\r\n\r\n",
    "      Enter the text of your message (20 lines maximum). Your input\r\n",
    "      will automatically wrap to the next line. Enter a blank line\r\n",
    "      when finished. DO NOT enter a period in the first column.\r\n",
    "\r\n\r\n",
    "  [....+....|....+....|....+....|....+....|....+....|....+....|....+....|]",
};

// The kind of the message and, for personal mail, its addressee; false when
// the command is to end.
bool choose_kind(int16_t direct_comment, int16_t* kind, int16_t* recipient) {
    // The goodbye has already asked its question, so no menu is shown. The recipient keeps the -1
    // set by enter_message, as comments have no addressee.
    if (direct_comment == 1) {
        *kind = kMailComments;
        return true;
    }
    char answer[2] = {0, 0};
    if (mail_choose(kKindMenu, sizeof kKindMenu / sizeof kKindMenu[0], answer) == -1)
        return false;
    *kind = mail_kind_of(answer[0]);
    // Public mail and comments are complete at this point. An unknown letter gives kMailNone and
    // so false, which ends the command without a message.
    if (*kind != kMailPersonal)
        return *kind != kMailNone;
    // The sizes must match the limits of 16 and 31 that choose_recipient hands to split_word. The
    // names are not used afterwards, only the index.
    char first[16];
    char last[31];
    *recipient = choose_recipient(first, last);
    // Both failures, -1 for not found and -2 for no name, end the command here.
    return *recipient >= 0;
}

// The edit menu until the entry is done (saved, aborted or timed out).
void edit_menu(int16_t kind, int16_t recipient, int16_t last) {
    char work[kWorkSize];
    for (;;) {
        zero_fill(kWorkSize, work);
        con_print("    [S]ave, [A]bort, [L]ist, [I]nsert / [E]dit / [D]elete line? : ");
        char answer[2] = {0, 0};
        const int16_t result = con_input(1, answer, kEchoShow, kPromptTimeoutMs);
        con_newlines(1, kNoBell);
        // A time-out leaves without saving, so the draft is dropped just as with Abort. The same
        // holds for a time-out inside an edit operation.
        if (result == -1)
            return;
        switch (answer[0]) {
            case 'D':
            case 'd': {
                const int16_t deleted = delete_message_line(last, work);
                if (deleted == -1)
                    return;
                // `last` is the menu's own count of the draft. Deleting the only line takes it
                // from 0 to -1, and the entry ends because nothing is left to save.
                if (deleted == 1 && --last < 0)
                    return;
                break;
            }
            case 'E':
            case 'e':
                if (replace_in_line(last, work) == -1)
                    return;
                break;
            case 'I':
            case 'i':
                // insert_message_line does not check for room itself, so the limit has to be
                // tested before the call.
                if (last < kLastLine) {
                    if (insert_message_line(last, work) == -1)
                        return;
                    // A result of 0 covers both an insert and a cancelled one; text in `work`
                    // tells them apart. Growing the count without it would add a line that was not
                    // typed.
                    if (work[0] != '\0')
                        ++last;
                } else {
                    con_newlines(1, kWithBell);
                    con_print("\t\tMessage at maximum line count!");
                    con_newlines(2, kNoBell);
                }
                break;
            case 'L':
            case 'l':
                list_message(kind, recipient, last, work);
                break;
            case 'S':
            case 's':
                // Only a successful save ends the menu. After a failure the draft is still there,
                // so the caller can try again, edit or abort.
                if (save_message(kind, recipient, last) == 0)
                    return;
                con_newlines(2, kWithBell);
                con_print("\t\t >>> Error opening mailfile! <<<");
                con_newlines(2, kNoBell);
                break;
            case 'A':
            case 'a':
                return;
            // Other keys, and an empty answer, show the menu line again.
            default:
                break;
        }
    }
}

}  // namespace

int16_t choose_recipient(char* first_name, char* last_name) {
    char typed[50];
    zero_fill(sizeof typed, typed);
    con_newlines(1, kNoBell);
    con_print("\tSend message to : ");
    // An empty answer in a local call ends here with -1. A remote caller's empty answer passes
    // this point and is caught by the test of the first name below.
    if (call_state.local_call != 0) {
        local_input(kNameWidth, typed, 1);
        if (typed[0] == '\0')
            return -1;
    } else if (con_input(kNameWidth, typed, kEchoShow, kPromptTimeoutMs) == -1) {
        return -1;
    }
    // The second call starts at the position the first one returned, so the last name is taken
    // from behind the first.
    const int16_t next = split_word(first_name, 16, typed, 0);
    split_word(last_name, 31, typed, next);
    if (first_name[0] == '\0')
        return -2;
    int16_t found = -1;
    // The search does not stop at a match, so of two accounts with the same name the later one
    // wins: matches at 3 and 9 give 9. Empty slots are skipped.
    for (int16_t i = 0; i < host_config.user_count && i < kMaxUsers; ++i) {
        const UserAccount* user = host_config.users[i];
        if (user != nullptr && str_equal_nocase(user->first_name, first_name) != 0 &&
            str_equal_nocase(user->last_name, last_name) != 0)
            found = i;
    }
    if (found >= 0)
        return found;
    con_newlines(2, kWithBell);
    con_print("\tSorry! Could not find ");
    con_print(typed);
    con_newlines(2, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    return -1;
}

void enter_message(int16_t direct_comment) {
    con_newlines(2, kNoBell);
    // The draft is shared, so text from an earlier message is cleared before anything is asked.
    for (auto& line : message_draft.lines)
        zero_fill(kDraftClear, line);
    int16_t kind = kMailNone;
    int16_t recipient = -1;
    if (!choose_kind(direct_comment, &kind, &recipient))
        return;
    for (const char* text : kInstructions)
        con_print(text);
    con_newlines(1, kNoBell);
    const int16_t last = line_edit(kLineWidth, kEditMessage, kPromptTimeoutMs);
    if (last < 0)
        return;
    con_newlines(2, kNoBell);
    edit_menu(kind, recipient, last);
}
