// The E command: kind and addressee, the draft typed with the line editor,
// the edit menu's list, insert, replace and delete, and the save.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "config/tables.h"
#include "mail/mail.h"
#include "mail/mail_store.h"
#include "mail/message_edit.h"
#include "platform/dos.h"
#include "support/files_call.h"

namespace {

using kvtest::FilesCall;
using kvtest::FileSizeLimit;

// The tests compare the caller's output byte for byte, so a change of one blank, tab or line end
// in these strings needs the same change in the program's text.
const std::string kEnter = "\t\tPress <ENTER> to Continue...\r\n\r\n";
const std::string kKindMenu =
    "\r\n\r\n"
    "                Select a mail message type :\r\n\r\n"
    "                       [P]ersonal mail (private)\r\n"
    "                       p[U]blic mail\r\n"
    "                       [C]omment to the SysOp\r\n\r\n"
    "                       Select One : ";
// Seven groups of ten columns mark the 70 characters a line may hold. The two leading blanks put
// the bracket in the third column, under which the bracket of a prompt such as " 1[" falls.
const std::string kRuler =
    "  [....+....|....+....|....+....|....+....|....+....|....+....|....+....|]";
// Must stay below kRuler: strings in one source file are initialised from top to bottom, and this
// one copies the ruler while it is being built.
const std::string kInstructions =
    "\r\n\r\n"
    "      Enter the text of your message (20 lines maximum). Your input\r\n"
    "      will automatically wrap to the next line. Enter a blank line\r\n"
    "      when finished. DO NOT enter a period in the first column.\r\n"
    "\r\n\r\n" +
    kRuler + "\r\n";
const std::string kEditMenu = "    [S]ave, [A]bort, [L]ist, [I]nsert / [E]dit / [D]elete line? : ";
// After this text the edit menu comes back with the draft still held, so the tests that provoke it
// go on to script a further menu answer.
const std::string kSaveFailed = "\r\n\r\n\a\t\t >>> Error opening mailfile! <<<\r\n\r\n";

// The caller types these lines and, unless 20, an empty one.
std::string typing(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\r";
    // Twenty lines fill the draft and end the entry by themselves. A further return would be left
    // over for the edit menu to read as its answer.
    return lines.size() < 20 ? s + "\r" : s;
}

// What the line editor shows for them.
std::string typed(const std::vector<std::string>& lines) {
    std::string s;
    char prompt[8];
    for (size_t i = 0; i < lines.size(); ++i) {
        // The number is right-aligned in two places, giving " 1[" and "10[". With at most 20 lines
        // that is three characters and a terminator, well within the buffer.
        std::snprintf(prompt, sizeof prompt, "%2d[", static_cast<int>(i + 1));
        s += prompt + lines[i] + "\r\n";
    }
    // A draft that is not full ends with one more prompt, answered by an empty line: for {"x"} the
    // result is " 1[x", a line end, then " 2[" and a line end.
    if (lines.size() < 20) {
        std::snprintf(prompt, sizeof prompt, "%2d[", static_cast<int>(lines.size() + 1));
        s += std::string(prompt) + "\r\n";
    }
    return s;
}

// The answer is echoed in the case the caller typed, so pass "i" for a test that sends "i", not
// the capital.
std::string menu_answer(const std::string& a) {
    return kEditMenu + a + "\r\n\r\n";
}

// The last line has index 4, which is the number the edit functions are given for this draft; the
// caller sees the same lines numbered 1 to 5.
const std::vector<std::string> kFive = {"one", "two", "three", "four", "five"};

// The header a save writes for Mary Jones, any date.
const std::regex kHeader(
    "FROM: Mary Jones on (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n");

// Takes everything from `at` through the next newline, so the result includes the line end that
// kHeader demands. Without a newline, npos + 1 wraps to zero: at offset 0 the result is empty, at
// a later offset it is the rest of the file.
std::string header_of(const std::string& file, size_t at) {
    return file.substr(at, file.find('\n', at) + 1 - at);
}

TEST(EnterMessage, PublicMessageIsAppendedWithHeaderAndTerminator) {
    FilesCall call;
    const std::string old = "FROM: Ann Lee on Fri Mar 05 14:07:09 1993\r\n\r\n\r\nold\r\n.\r\n";
    call.put("PUBLIC.KV", old);
    call.menu_line("E U");
    // Each step waits for its prompt before the next text is sent. The first " 1[" is enough for
    // the whole draft, because typing() supplies all its lines and the closing empty one at once.
    call.line()
        .expect(" 1[")
        .send(typing({"Hello there", "second"}))
        .expect("line? : ")
        .send("S\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    EXPECT_EQ(call.sent(), "\r\n\r\n" + kInstructions + typed({"Hello there", "second"}) +
                               "\r\n\r\n" + menu_answer("S"));
    const std::string file = call.get("PUBLIC.KV");
    // Stops the test unless the earlier mail is intact at the front, since the header is then
    // looked for at exactly old.size().
    ASSERT_EQ(file.compare(0, old.size(), old), 0);
    const std::string header = header_of(file, old.size());
    EXPECT_TRUE(std::regex_match(header, kHeader)) << header;
    EXPECT_EQ(file.substr(old.size() + header.size()), "\r\n\r\nHello there\r\nsecond\r\n.\r\n");
    // A finished save must leave neither of these names in the directory, only the mail file
    // itself.
    EXPECT_FALSE(call.exists("KORVANEL.MNW"));
    EXPECT_FALSE(call.exists("KORVANEL.MOL"));
}

TEST(EnterMessage, AMailFileWithoutAFinalLineEndGetsOneBeforeTheHeader) {
    FilesCall call;
    call.put("COMMENTS.KV", "FROM: x\r\n\r\n\r\nno end");
    call.line().expect(" 1[").send(typing({"hi"})).expect("line? : ").send("s\r");
    // Argument 1 goes straight to the comments file: no menu line is set here and no kind is
    // asked. The other tests pass 0 and let the menu line or the kind menu decide.
    ASSERT_TRUE(call.run([] { enter_message(1); }));
    const std::string file = call.get("COMMENTS.KV");
    // The old text stops in the middle of a line. The save has to put a line end after "no end",
    // or the new "FROM: " would run on from it and not begin a line.
    const std::string start = "FROM: x\r\n\r\n\r\nno end\r\nFROM: ";
    ASSERT_EQ(file.compare(0, start.size(), start), 0) << file;
    // Eleven is the length of the expected ending: four bytes of blank lines, "hi" with its line
    // end (four), and the period with its line end (three).
    EXPECT_EQ(file.substr(file.size() - 11), "\r\n\r\nhi\r\n.\r\n");
}

TEST(EnterMessage, KindFromTheMenuOrTheMenuLine) {
    struct Case {
        const char* name;
        const char* menu_line;
        const char* answer;  // at the kind menu; nullptr: none asked or silence
        std::string before_text;
        const char* file;  // written by the save; nullptr: the command ends first
    };
    // The letter counts as the kind only when it stands apart from the command: "E U" skips the
    // menu, while "EU" still shows it. A separate letter that names no kind, as in "E Q", ends the
    // command at once without offering the menu.
    const Case cases[] = {
        {"E C", "E C", nullptr, "\r\n\r\n", "COMMENTS.KV"},
        {"e u", "e u", nullptr, "\r\n\r\n", "PUBLIC.KV"},
        {"menu, C", "E", "c\r", "\r\n\r\n" + kKindMenu + "c\r\n\r\n", "COMMENTS.KV"},
        {"menu, U", "EU", "U\r", "\r\n\r\n" + kKindMenu + "U\r\n\r\n", "PUBLIC.KV"},
        {"menu, other", "E", "z\r", "\r\n\r\n" + kKindMenu + "z\r\n\r\n", nullptr},
        {"menu, silence", "E", nullptr, "\r\n\r\n" + kKindMenu + "\r\n\r\n", nullptr},
        {"menu line, other", "E Q", nullptr, "\r\n\r\n", nullptr},
    };
    for (const auto& c : cases) {
        FilesCall call;
        call.menu_line(c.menu_line);
        if (c.answer != nullptr)
            call.line().expect("Select One : ").send(c.answer);
        // The draft is scripted only for rows that get that far. The other rows must end after the
        // text in before_text, which the empty `rest` below enforces.
        if (c.file != nullptr)
            call.line().expect(" 1[").send(typing({"x"})).expect("line? : ").send("S\r");
        ASSERT_TRUE(call.run([] { enter_message(0); })) << c.name;
        const std::string rest =
            c.file != nullptr ? kInstructions + typed({"x"}) + "\r\n\r\n" + menu_answer("S") : "";
        EXPECT_EQ(call.sent(), c.before_text + rest) << c.name;
        // Both files are looked at for each row, so a message saved under the wrong kind fails as
        // well as one not saved.
        for (const char* f : {"COMMENTS.KV", "PUBLIC.KV"})
            EXPECT_EQ(call.exists(f), c.file != nullptr && std::strcmp(f, c.file) == 0) << c.name;
    }
}

TEST(EnterMessage, TheAddresseeByFirstAndLastName) {
    struct Case {
        const char* name;
        const char* typed_name;  // nullptr: silence
        std::string said;        // after "\tSend message to : "
        const char* file;
    };
    const std::string ask = "\r\n\r\n\r\n\tSend message to : ";
    // Blanks and commas separate the words, letter case is ignored and words after the second are
    // dropped: "  Sam, Sysop Esq" finds Sam Sysop. A single word finds an account only if it
    // serves as both names, so "cher" matches Cher Cher while "Mary" does not match Mary Jones.
    const Case cases[] = {
        {"any case", "sAM sysop\r", "sAM sysop\r\n", "SAMSYSOP.KV"},
        {"extra words and blanks", "  Sam, Sysop Esq\r", "  Sam, Sysop Esq\r\n", "SAMSYSOP.KV"},
        {"one word that is both names", "cher\r", "cher\r\n", "CHER.KV"},
        {"first name only", "Mary\r",
         "Mary\r\n\r\n\r\n\a\tSorry! Could not find Mary\r\n\r\n" + kEnter, nullptr},
        {"no name", "\r", "\r\n", nullptr},
        {"only blanks", " ,\r", " ,\r\n", nullptr},
        {"silence", nullptr, "\r\n", nullptr},
    };
    for (const auto& c : cases) {
        FilesCall call;
        // The added account goes into slot 3, so the count has to become 4 for the search to reach
        // it. The table holds a pointer into `call`, which lives until the end of the pass.
        call.users[3] = UserAccount{"Cher", "Cher", "PW", 1, "CHER"};
        host_config.users[3] = &call.users[3];
        host_config.user_count = 4;
        call.menu_line("E P");
        if (c.typed_name != nullptr)
            call.line().expect("to : ").send(c.typed_name);
        // Of the rows without a file only the unknown name prints the pause prompt. In the others
        // this step simply stays unused, because the command ends before the text it waits for
        // appears.
        if (c.file != nullptr)
            call.line().expect(" 1[").send(typing({"x"})).expect("line? : ").send("S\r");
        else
            call.line().expect("Continue...").send("\r");
        ASSERT_TRUE(call.run([] { enter_message(0); })) << c.name;
        const std::string& sent = call.sent();
        // Only the beginning is compared here, since rows that save go on to the instructions and
        // the menu. For the other rows the size check below turns this into a comparison of the
        // whole output.
        EXPECT_EQ(sent.substr(0, ask.size() + c.said.size()), ask + c.said) << c.name;
        if (c.file != nullptr)
            EXPECT_TRUE(call.exists(c.file)) << c.name;
        else
            EXPECT_EQ(sent.size(), ask.size() + c.said.size()) << c.name;
    }
}

TEST(EnterMessage, TwentyLinesEndWithoutAnEmptyLineAndTheDraftIsFull) {
    FilesCall call;
    std::vector<std::string> lines;
    for (int i = 1; i <= 20; ++i)
        lines.push_back("line " + std::to_string(i));
    call.menu_line("E U");
    // "I" is answered with the full-draft message and the menu again, with no question for a line
    // number. The abort that follows is needed to leave the menu.
    call.line().expect(" 1[").send(typing(lines)).expect("line? : ").send("I\r");
    call.line().expect("line? : ").send("A\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    EXPECT_EQ(call.sent(),
              "\r\n\r\n" + kInstructions + typed(lines) + "\r\n\r\n" + menu_answer("I") +
                  "\r\n\a\t\tMessage at maximum line count!\r\n\r\n" + menu_answer("A"));
    EXPECT_FALSE(call.exists("PUBLIC.KV"));
}

TEST(EnterMessage, InsertAfterLineThreeOfFiveAndList) {
    FilesCall call;
    call.menu_line("E P");
    call.line().expect("to : ").send("Sam Sysop\r");
    call.line().expect(" 1[").send(typing(kFive)).expect("line? : ").send("i\r");
    // Answering 3 puts the new text at position 4, so the old "four" and "five" move to 5 and 6.
    // The list and the saved file below both show the new order.
    call.line().expect("line #").send("3\r").expect(" 4[").send("new four\r");
    call.line().expect("line? : ").send("L\r").expect("line? : ").send("S\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    const std::string expected_tail =
        menu_answer("i") + "   Insert line after line #3\r\n\r\n" + kRuler + "\r\n" +
        " 3[three\r\n 4[new four\r\n\r\n\r\n" + menu_answer("L") +
        "\r\n\r\n Your message to Sam Sysop :\r\n\n" +
        " 1[one\r\n 2[two\r\n 3[three\r\n 4[new four\r\n 5[four\r\n 6[five\r\n\r\n" +
        menu_answer("S");
    const std::string& sent = call.sent();
    ASSERT_GE(sent.size(), expected_tail.size());
    EXPECT_EQ(sent.substr(sent.size() - expected_tail.size()), expected_tail);
    const std::string file = call.get("SAMSYSOP.KV");
    // The mail file is new, so its header starts at offset 0 and all that follows it is this one
    // message.
    EXPECT_EQ(file.substr(header_of(file, 0).size()),
              "\r\n\r\none\r\ntwo\r\nthree\r\nnew four\r\nfour\r\nfive\r\n.\r\n");
}

// The draft holds `lines`; the edit operation runs with the caller's answers.
struct DraftRun {
    // As a member it is fully constructed before the constructor's body runs, so whatever setting
    // up it does comes before the draft lines are written.
    FilesCall call;
    explicit DraftRun(const std::vector<std::string>& lines) {
        // Writes straight into the shared draft, without the dialogue. A text too long for a slot
        // is cut to fit and still terminated.
        for (size_t i = 0; i < lines.size(); ++i)
            std::snprintf(message_draft.lines[i], kDraftLineSize, "%s", lines[i].c_str());
    }
    std::string line(int i) const { return message_draft.lines[i]; }
};

TEST(EditMessage, InsertRefusesLineNumbersOutsideTheDraft) {
    // With last index 4 the accepted answers are 1 to 5. Zero, one past the end, a letter and an
    // empty answer each fall outside and must leave the draft as it was.
    for (const char* answer : {"0\r", "6\r", "x\r", "\r"}) {
        DraftRun d(kFive);
        d.call.line().expect("line #").send(answer);
        // Starts with text in it so that the check below proves the refused insert empties the
        // buffer; an empty start would pass either way.
        char work[kWorkSize] = "stale";
        ASSERT_TRUE(d.call.run([&] { EXPECT_EQ(insert_message_line(4, work), 0); }));
        EXPECT_STREQ(work, "") << answer;
        EXPECT_EQ(d.line(4), "five");
        EXPECT_EQ(d.line(5), "");
    }
    {
        DraftRun d(kFive);  // after the last line; an empty new line inserts nothing
        d.call.line().expect("line #").send("5\r").expect(" 6[").send("\r");
        char work[kWorkSize] = {};
        ASSERT_TRUE(d.call.run([&] { EXPECT_EQ(insert_message_line(4, work), 0); }));
        EXPECT_STREQ(work, "");
        EXPECT_EQ(d.line(5), "");
    }
    {
        // Nothing is scripted, so the caller stays silent at the line number. Silence gives -1,
        // which keeps it apart from the 0 of a refused or empty insert.
        DraftRun d(kFive);
        char work[kWorkSize] = {};
        ASSERT_TRUE(d.call.run([&] { EXPECT_EQ(insert_message_line(4, work), -1); }));
    }
}

TEST(EditMessage, DeleteWithNEnterAndY) {
    struct Case {
        const char* answer;
        int16_t result;
        std::vector<std::string> after;
    };
    // Only a typed Y deletes; a bare return counts as the N shown in braces. After the deletion
    // the later lines move up one place and the slot that "five" leaves is empty.
    const Case cases[] = {
        {"N\r", 0, kFive},
        {"\r", 0, kFive},
        {"y\r", 1, {"one", "three", "four", "five", ""}},
    };
    for (const auto& c : cases) {
        DraftRun d(kFive);
        d.call.line().expect("delete : ").send("2\r").expect("{N}) ").send(c.answer);
        char work[kWorkSize] = {};
        // Begins with a value that no row expects, so a result that was never assigned cannot
        // pass.
        int16_t result = 9;
        ASSERT_TRUE(d.call.run([&] { result = delete_message_line(4, work); }));
        EXPECT_EQ(result, c.result) << c.answer;
        EXPECT_EQ(d.call.sent(), std::string("Message line number to delete : 2\r\n\r\n") +
                                     " Delete line #2? ([Y]/{N}) " +
                                     (c.answer[0] == '\r' ? "" : std::string(1, c.answer[0])) +
                                     "\r\n\r\n")
            << c.answer;
        // Goes through all five slots, including the last, to catch a line left behind twice after
        // the move.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(d.line(i), c.after[static_cast<size_t>(i)]) << c.answer;
    }
}

TEST(EnterMessage, DeletingTheOnlyLineEndsWithoutSaving) {
    FilesCall call;
    call.menu_line("E U");
    call.line().expect(" 1[").send(typing({"only"})).expect("line? : ").send("D\r");
    call.line().expect("delete : ").send("1\r").expect("{N}) ").send("Y\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    EXPECT_FALSE(call.exists("PUBLIC.KV"));
    const std::string& sent = call.sent();
    // Ending exactly here proves that the edit menu is not shown again: with no lines left there
    // is nothing to edit or save.
    const std::string tail = " Delete line #1? ([Y]/{N}) Y\r\n\r\n";
    EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

TEST(EditMessage, ReplaceTheFirstOccurrenceCaseSensitively) {
    // 50 + 3 + 17 makes exactly 70 characters, a full line. Replacing "cat" by "kitten" would give
    // 73, so the last three b's are lost and 14 remain.
    const std::string seventy = std::string(50, 'a') + "cat" + std::string(17, 'b');
    struct Case {
        const char* name;
        std::string line;
        const char* search;
        const char* replacement;
        std::string after;
        bool shown;
    };
    // In the column 69 row the 40-character replacement starts after 50 characters; 19 of it fit,
    // the line ends at 69 characters and nothing of the old rest follows. That row also has no
    // display of the changed line.
    const Case cases[] = {
        {"lower-case word after a capitalised one", "Word and word", "word", "thing",
         "Word and thing", true},
        {"only the first of two", "cat and cat", "cat", "dog", "dog and cat", true},
        {"a 70-character line loses its last characters", seventy, "cat", "kitten",
         std::string(50, 'a') + "kitten" + std::string(14, 'b'), true},
        {"a replacement reaching column 69", seventy, "cat",
         "0123456789012345678901234567890123456789",
         (std::string(50, 'a') + "0123456789012345678").substr(0, 69), false},
        {"not found", "Word", "word", "x", "Word", false},
    };
    for (const auto& c : cases) {
        DraftRun d({"first", c.line});
        d.call.line()
            .expect("edit : ")
            .send("2\r")
            .expect("replaced : ")
            .send(std::string(c.search) + "\r");
        d.call.line().expect("string : ").send(std::string(c.replacement) + "\r");
        char work[kWorkSize] = {};
        ASSERT_TRUE(d.call.run([&] { EXPECT_EQ(replace_in_line(1, work), 0); })) << c.name;
        EXPECT_EQ(d.line(1), c.after) << c.name;
        EXPECT_LE(d.line(1).size(), 70u) << c.name;
        const std::string head = "Message line number to edit : 2\r\n\r\n 2[" + c.line +
                                 "\r\n\r\nEnter string to be replaced : " + c.search +
                                 "\r\n\r\n   Enter replacement string : " + c.replacement +
                                 "\r\n\r\n";
        std::string tail;
        // There are three endings: the changed line is shown, an unchanged line brings the
        // not-found message, and a line that changed without being shown adds nothing after the
        // last prompt.
        if (c.shown)
            tail = "\r\n 2[" + c.after + "\r\n\r\n";
        else if (c.after == c.line)
            tail = "\tSource string not found!\r\n\a";
        EXPECT_EQ(d.call.sent(), head + tail) << c.name;
    }
}

TEST(EditMessage, ReplaceWithNothingOrAWrongNumberChangesNothing) {
    struct Case {
        std::vector<std::string> answers;
        int16_t result;
    };
    // The draft has two lines, so 3 and 0 are out of range. An empty replacement cancels the edit;
    // it does not delete the found text.
    const Case cases[] = {
        {{"3\r"}, 0},           {{"0\r"}, 0}, {{"1\r", "\r"}, 0}, {{"1\r", "one\r", "\r"}, 0},
        {{"1\r", "one\r"}, -1},  // silence at the replacement
    };
    for (const auto& c : cases) {
        DraftRun d({"one", "two"});
        for (const auto& a : c.answers)
            d.call.line().expect(" : ").send(a);
        char work[kWorkSize] = {};
        ASSERT_TRUE(d.call.run([&] { EXPECT_EQ(replace_in_line(1, work), c.result); }));
        EXPECT_EQ(d.line(0), "one");
    }
}

TEST(EnterMessage, SilenceOrAbortDropsTheMessage) {
    // The list type is spelled out because a string literal and nullptr in bare braces give the
    // compiler no common element type. The null entry stands for a caller who never answers the
    // menu.
    for (const char* at_menu : std::initializer_list<const char*>{"A\r", nullptr}) {
        FilesCall call;
        call.menu_line("E U");
        call.line().expect(" 1[").send(typing({"x"}));
        if (at_menu != nullptr)
            call.line().expect("line? : ").send(at_menu);
        ASSERT_TRUE(call.run([] { enter_message(0); }));
        EXPECT_FALSE(call.exists("PUBLIC.KV"));
    }
    {
        FilesCall call;  // an empty first line
        call.menu_line("E U");
        call.line().expect(" 1[").send("\r");
        ASSERT_TRUE(call.run([] { enter_message(0); }));
        // An empty first line leaves no text, so the command ends right after the prompt, without
        // a second prompt or the edit menu.
        EXPECT_EQ(call.sent(), "\r\n\r\n" + kInstructions + " 1[\r\n");
    }
}

TEST(EnterMessage, ASavedMessageReadsBackByteForByteAfterARestart) {
    // Only this copy of the file's bytes passes from the first call to the second. The inner block
    // destroys the first FilesCall before the next one is built.
    std::string saved;
    {
        FilesCall call;
        call.menu_line("E U");
        call.line().expect(" 1[").send(typing({"Dear all,", "  spaced   out  ", "~!@#$%^&*()"}));
        call.line().expect("line? : ").send("S\r");
        ASSERT_TRUE(call.run([] { enter_message(0); }));
        saved = call.get("PUBLIC.KV");
    }
    FilesCall call;
    call.put("PUBLIC.KV", saved);
    call.menu_line("R U");
    call.line().expect("Continue...").send("\r");
    ASSERT_TRUE(call.run(read_mail));
    const std::string header = header_of(saved, 0);
    // Leading, inner and trailing blanks must come back unchanged. The period that closes the
    // message in the file is not shown to the reader.
    EXPECT_EQ(call.sent(), "\r\n\r\n\r\n\r\n\r\n" + header +
                               "\r\n\r\nDear all,\r\n  spaced   out  \r\n~!@#$%^&*()\r\n\r\n" +
                               kEnter);
}

TEST(EnterMessage, ASavedMailFileIsTheOwnersOnlyWhateverTheUmask) {
    // A mask of 0 removes no permission bits, so a save that relied on the umask to keep others
    // out would show up in the first two rows.
    struct {
        mode_t mask;
        bool existed;  // an older 0644 file is rebuilt as 0600 too
    } cases[] = {{0, false}, {0, true}, {022, false}, {002, true}};
    for (const auto& c : cases) {
        FilesCall call;
        if (c.existed) {
            call.put("PUBLIC.KV", "FROM: x\r\n\r\n\r\nold\r\n.\r\n");
            ::chmod(call.drive.host("C/PUBLIC.KV").c_str(), 0644);
        }
        call.menu_line("E U");
        call.line().expect(" 1[").send(typing({"private"})).expect("line? : ").send("S\r");
        // The mask belongs to the whole process, so it is put back before any ASSERT: a failing
        // one leaves the test at once and would hand the mask on to later tests.
        const mode_t old_mask = ::umask(c.mask);
        const bool ran = call.run([] { enter_message(0); });
        ::umask(old_mask);
        ASSERT_TRUE(ran);
        struct stat st {};
        ASSERT_EQ(::stat(call.drive.host("C/PUBLIC.KV").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u)
            << "umask " << std::oct << c.mask << " existed " << c.existed;
    }
}

TEST(EnterMessage, ASaveThatFailsLeavesTheFileAndTheDraft) {
    FilesCall call;
    const std::string old(4000, 'o');
    call.put("PUBLIC.KV", old + "\r\n.\r\n");
    call.menu_line("E U");
    // The old file takes 4005 bytes. The new message adds a header of 46 and 69 more for its text
    // and line ends, 4120 in all, which passes the limit. It is set only after put() has written
    // the old file.
    FileSizeLimit limit(4050);
    call.line().expect(" 1[").send(typing({std::string(60, 'x')})).expect("line? : ").send("S\r");
    // The menu's return shows that the first save has failed. Lifting the limit at that moment
    // lets the list and the second save work on the same draft.
    call.line().expect("line? : ").then([&](kvtest::ScriptedLine&) { limit.lift(); });
    call.line().send("L\r").expect("line? : ").send("S\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    const std::string& sent = call.sent();
    EXPECT_NE(sent.find(menu_answer("S") + kSaveFailed + kEditMenu +
                        "L\r\n\r\n\r\n\r\n"
                        "Your Public message :\r\n\n 1[" +
                        std::string(60, 'x') + "\r\n\r\n" + menu_answer("S")),
              std::string::npos);
    const std::string file = call.get("PUBLIC.KV");
    // The extra 5 is the length of the old ending: a line end, the period and a line end.
    EXPECT_EQ(file.substr(0, old.size() + 5), old + "\r\n.\r\n");
    const std::string tail = "\r\n\r\n" + std::string(60, 'x') + "\r\n.\r\n";
    EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
    EXPECT_FALSE(call.exists("KORVANEL.MNW"));
    EXPECT_FALSE(call.exists("KORVANEL.MOL"));
}

// Wherever the host dies during a save, the mail file holds every earlier
// message, with or without the new one whole, once the next start has
// finished what was cut off, and nothing else is left beside it.
TEST(EnterMessage, ACrashAtAnyStepOfASaveKeepsTheMailFile) {
    const std::string message = "\r\n\r\nnew message\r\n.\r\n";
    const std::string earlier = "FROM: Ann Lee on Fri Mar 05 14:07:09 1993\r\n\r\n\r\nold\r\n.\r\n";
    // The second, empty text stands for a mail file that does not exist yet, where dying early may
    // rightly leave nothing at all.
    for (const std::string& old : {earlier, std::string()}) {
        bool ended = false;
        // The step number grows until a save runs through without being cut off, so the number of
        // steps need not be known here. That last, complete pass is checked as well.
        for (int at = 1; !ended; ++at) {
            SCOPED_TRACE((old.empty() ? "first message, dies at step " : "dies at step ") +
                         std::to_string(at));
            FilesCall call;
            if (!old.empty())
                call.put("PUBLIC.KV", old);
            std::strcpy(message_draft.lines[0], "new message");
            ended = !call.drive.crash_at_step(at, [] { save_message(kMailPublic, 0, 0); });
            // Does what the next start would do, before anything is examined; until then other
            // files may lie beside the mail file.
            dos_finish_replace(call_state.home_dir);
            const std::vector<std::string> names = call.drive.names("C");
            if (old.empty() && names.empty())
                continue;  // died before the file was there
            ASSERT_EQ(names, std::vector<std::string>{"PUBLIC.KV"});
            const std::string file = call.get("PUBLIC.KV");
            ASSERT_EQ(file.compare(0, old.size(), old), 0);
            const std::string added = file.substr(old.size());
            // A cut-off save may have added nothing, but whatever it added must be the whole
            // message. A completed save has no such choice and must have added it.
            if (ended || !added.empty()) {
                EXPECT_TRUE(std::regex_match(header_of(added, 0), kHeader)) << added;
                EXPECT_EQ(added.substr(header_of(added, 0).size()), message);
            }
        }
    }
}

TEST(EnterMessage, AMailFileThatCannotBeWrittenIsReportedAndKept) {
    FilesCall call;
    call.put("PUBLIC.KV", "kept\r\n");
    ::chmod(call.drive.host("C/PUBLIC.KV").c_str(), 0444);
    call.menu_line("E U");
    call.line().expect(" 1[").send(typing({"x"})).expect("line? : ").send("S\r");
    // The failed save returns to the menu, so an abort is needed for the command to end.
    call.line().expect("line? : ").send("A\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    EXPECT_NE(call.sent().find(menu_answer("S") + kSaveFailed + menu_answer("A")),
              std::string::npos);
    EXPECT_EQ(call.get("PUBLIC.KV"), "kept\r\n");
}

TEST(EnterMessage, ALocalCallChoosesTheKindAtTheKeyboard) {
    FilesCall call(/*local=*/true);
    call.menu_line("E");
    call.rig.type("u");
    // The first return completes the "u" at the kind menu. Then come one line of text, the empty
    // line that ends the draft, and the save.
    call.rig.type("\rlocal line\r\rS\r");
    ASSERT_TRUE(call.run([] { enter_message(0); }));
    const std::string file = call.get("PUBLIC.KV");
    EXPECT_EQ(file.substr(header_of(file, 0).size()), "\r\n\r\nlocal line\r\n.\r\n");
    // The dialogue of a local call stays on the screen and keyboard; not one byte may go out on
    // the line.
    EXPECT_EQ(call.sent(), "");
}

}  // namespace
