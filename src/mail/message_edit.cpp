// The edit menu's operations on the draft: list, insert a line, replace text
// in a line, delete a line. Lines hold at most 70 characters.
#include "mail/message_edit.h"

#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "files/caller.h"
#include "mail/mail_prompt.h"
#include "mail/mail_store.h"

namespace {

constexpr size_t kLineMax = 70;
constexpr size_t kReplaceCut = 69;
constexpr int16_t kSearchWidth = 40;
constexpr const char* kRuler =
    "  [....+....|....+....|....+....|....+....|....+....|....+....|....+....|]";

// Takes an index from 0, while the caller sees line numbers from 1. There is no range check here,
// so callers must bring an index within the draft.
char* draft_line(int16_t index) {
    return message_draft.lines[index];
}

// Stores `text` in a draft line, cut to the line's 70 characters.
void store_line(int16_t index, const char* text) {
    // The line is cleared before the text is copied, so `text` must not point into that same line.
    // replace_in_line builds its result in a separate buffer for this reason.
    char* line = draft_line(index);
    zero_fill(kDraftLineSize, line);
    std::snprintf(line, kLineMax + 1, "%s", text);
}

// Overwrites `work`. The longest case fits its 80 bytes: 3 characters of number and bracket, 70 of
// text, CR LF and the NUL make 76.
void print_numbered(char* work, int16_t number, const char* text, const char* end) {
    std::snprintf(work, kWorkSize, "%2d[%s%s", number, text, end);
    con_print(work);
}

// Reads a line number (two characters) into the response buffer after
// `prompt`, then one line end. -1 on time-out, else the number given when it
// is one of the draft's lines (1 .. last + 1), else 0.
int16_t ask_line_number(const char* prompt, int16_t last) {
    // The typed number replaces the command line held in the response buffer.
    char* field = call_state.response;
    zero_fill(kWorkSize, field);
    con_print(prompt);
    const int16_t result = con_input(2, field, kEchoShow, kPromptTimeoutMs);
    con_newlines(1, kNoBell);
    if (result == -1)
        return -1;
    const int16_t n = leading_number(field);
    // `last` is an index, so a last of 4 accepts 1 to 5. The operations pass 0 or -1 straight on
    // to the edit menu, which carries on after 0 and ends the entry after -1.
    return n >= 1 && n <= last + 1 ? n : 0;
}

}  // namespace

void list_message(int16_t kind, int16_t recipient, int16_t last, char* work) {
    if (kind == kMailPersonal) {
        // The recipient is used unchecked. For personal mail it comes from choose_recipient, which
        // returns only indexes of accounts that exist.
        const UserAccount* to = host_config.users[recipient];
        std::snprintf(work, kWorkSize, " Your message to %s %s :\r\n\n", to->first_name,
                      to->last_name);
    } else if (kind == kMailPublic) {
        std::snprintf(work, kWorkSize, "Your Public message :\r\n\n");
    } else {
        std::snprintf(work, kWorkSize, "Your SysOp comment :\r\n\n");
    }
    con_newlines(2, kNoBell);
    con_print(work);
    for (int16_t k = 0; k <= last; ++k)
        print_numbered(work, static_cast<int16_t>(k + 1), draft_line(k), "\r\n");
    con_newlines(1, kNoBell);
}

int16_t insert_message_line(int16_t last, char* work) {
    // Cleared before the first question, so that a return for an invalid number leaves `work`
    // empty and the edit menu does not count a new line.
    zero_fill(kWorkSize, work);
    const int16_t b = ask_line_number("   Insert line after line #", last);
    if (b <= 0)
        return b;
    char number[8];
    con_print(kRuler);
    con_newlines(1, kNoBell);
    print_numbered(work, b, draft_line(static_cast<int16_t>(b - 1)), "");
    con_newlines(1, kNoBell);
    std::snprintf(number, sizeof number, "%2d[", b + 1);
    con_print(number);
    // The line just shown was formatted in `work`. It must be emptied again, because its content
    // after the input tells the edit menu whether a line was added.
    zero_fill(kWorkSize, work);
    const int16_t result =
        con_input(static_cast<int16_t>(kLineMax), work, kEchoShow, kPromptTimeoutMs);
    con_newlines(2, kNoBell);
    if (result == -1)
        return -1;
    if (work[0] == '\0')
        return 0;
    // Moves from the end backwards so no line is overwritten before it is copied: with last 4 and
    // b 2, 4 goes to 5, 3 to 4, 2 to 3. Index last + 1 is written, so the menu must have checked
    // that there is room.
    for (int16_t k = last; k >= b; --k)
        std::memcpy(draft_line(static_cast<int16_t>(k + 1)), draft_line(k), kDraftLineSize);
    store_line(b, work);
    return 0;
}

int16_t replace_in_line(int16_t last, char* work) {
    const int16_t n = ask_line_number("Message line number to edit : ", last);
    if (n <= 0)
        return n;
    char* line = draft_line(static_cast<int16_t>(n - 1));
    print_numbered(work, n, line, "");
    con_newlines(2, kNoBell);

    char search[kSearchWidth + 1] = {};
    char replacement[kSearchWidth + 1] = {};
    con_print("Enter string to be replaced : ");
    int16_t result = con_input(kSearchWidth, search, kEchoShow, kPromptTimeoutMs);
    con_newlines(1, kNoBell);
    if (result == -1)
        return -1;
    if (search[0] == '\0')
        return 0;
    con_print("   Enter replacement string : ");
    result = con_input(kSearchWidth, replacement, kEchoShow, kPromptTimeoutMs);
    con_newlines(1, kNoBell);
    if (result == -1)
        return -1;
    // An empty replacement cancels the edit; it does not delete the text that was searched for.
    if (replacement[0] == '\0')
        return 0;

    // The match is case-sensitive, and only the first occurrence in the line is replaced.
    const char* found = std::strstr(line, search);
    if (found == nullptr) {
        con_print("\tSource string not found!");
        con_newlines(1, kWithBell);
        return 0;
    }
    // Before the occurrence, the replacement, then the rest of the line.
    char built[kDraftLineSize + kSearchWidth + kDraftLineSize];
    const size_t before = static_cast<size_t>(found - line);
    std::snprintf(built, sizeof built, "%.*s%s", static_cast<int>(before), line, replacement);
    // When the part before the match and the replacement reach 69 characters, the rest of the line
    // is dropped. For example 40 + 35 = 75 is cut to 69, stored, and not shown again.
    if (std::strlen(built) >= kReplaceCut) {
        built[kReplaceCut] = '\0';
        store_line(static_cast<int16_t>(n - 1), built);
        return 0;
    }
    const size_t used = std::strlen(built);
    // `found` points into the draft line itself, so the rest must be copied out before store_line
    // clears that line.
    std::snprintf(built + used, sizeof built - used, "%s", found + std::strlen(search));
    store_line(static_cast<int16_t>(n - 1), built);
    con_newlines(1, kNoBell);
    print_numbered(work, n, line, "");
    con_newlines(2, kNoBell);
    return 0;
}

int16_t delete_message_line(int16_t last, char* work) {
    const int16_t n = ask_line_number("Message line number to delete : ", last);
    if (n <= 0)
        return n;
    std::snprintf(work, kWorkSize, " Delete line #%d? ([Y]/{N}) ", n);
    con_print(work);
    char answer[2] = {0, 0};
    const int16_t result = con_input(1, answer, kEchoShow, kPromptTimeoutMs);
    con_newlines(1, kNoBell);
    if (result == -1)
        return -1;
    if (answer[0] != 'Y' && answer[0] != 'y')
        return 0;
    // Closes the gap from the front: with last 4 and n 2, index 2 goes to 1, 3 to 2, 4 to 3. For
    // the last line the loop does not run and only the clearing below takes effect.
    for (int16_t k = static_cast<int16_t>(n - 1); k < last; ++k)
        std::memcpy(draft_line(k), draft_line(static_cast<int16_t>(k + 1)), kDraftLineSize);
    zero_fill(kDraftLineSize, draft_line(last));
    // `last` is this function's own copy, so the 1 tells the edit menu to lower its count.
    return 1;
}
