// The line editor's engine on its own: keys with their side in, and what its
// actions put on the local screen and on the line, byte by byte.
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string rep(int n, char c) {
    return std::string(static_cast<size_t>(n), c);
}

struct Key {
    int16_t key;
    InputSide side;
};

struct Keys {
    std::vector<Key> list;

    Keys& from(InputSide side, const std::string& text) {
        for (const char c : text)
            list.push_back({static_cast<uint8_t>(c), side});
        return *this;
    }
    Keys& caller(const std::string& text) { return from(InputSide::kCaller, text); }
    Keys& keyboard(const std::string& text) { return from(InputSide::kKeyboard, text); }
    Keys& extended(int16_t scan, InputSide side = InputSide::kKeyboard) {
        list.push_back({static_cast<int16_t>(kKeyExtended + scan), side});
        return *this;
    }
};

// What the actions show. `here` is the local screen: '|' where a line's text
// begins, "@n" for a cursor move to column n of the line that does not land
// where the cursor already is, "\n" for a line end. `there` is the bytes the
// caller gets. `events` lists the wraps and the result.
struct Transcript {
    std::string here;
    std::string there;
    std::string events;
    int column = 0;  // the local cursor, from the start of the screen row
    int start = 0;   // where the line's text begins
};

void render(const LedActions& actions, Transcript* t) {
    ASSERT_LE(actions.count, kLedMaxActions);
    for (int16_t i = 0; i < actions.count; ++i) {
        const LedAction& a = actions.items[i];
        switch (a.op) {
            case LedOp::kEchoHere:
                t->here += static_cast<char>(a.value);
                ++t->column;
                break;
            case LedOp::kEchoThere:
                t->there += static_cast<char>(a.value);
                break;
            case LedOp::kCursor:
                if (t->start + a.value != t->column)
                    t->here += "@" + std::to_string(a.value);
                t->column = t->start + a.value;
                break;
            case LedOp::kRubOut:
                t->there += "\b \b";
                if (t->start + a.value != t->column)
                    t->here += "@" + std::to_string(a.value);
                t->here += ' ';
                t->column = t->start + a.value + 1;
                break;
            case LedOp::kWrap:
                t->events += "wrap " + std::to_string(a.value) + ";";
                break;
            case LedOp::kPrint:
                t->here += a.text;
                t->there += a.text;
                t->column += static_cast<int>(std::strlen(a.text));
                break;
            case LedOp::kLineStart:
                t->here += '|';
                t->start = t->column;
                break;
            case LedOp::kLineEnd:
                t->here += '\n';
                t->there += "\r\n";
                t->column = 0;
                break;
            case LedOp::kFinished:
                t->events += "result " + std::to_string(a.value) + ";";
                break;
        }
    }
}

struct EngineCase {
    const char* name;
    Keys before;  // typed first; their actions are not looked at
    Keys keys;
    std::string here;
    std::string there;
    std::string events;
    std::vector<std::string> lines;  // lines 0.. of the draft afterwards
    int16_t width = 10;
};

// `count` erasures of the last character on the caller's screen.
std::string erased(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += "\b \b";
    return bytes;
}

// Lines 0..18 holding "x" and the 20th line.
std::vector<std::string> nineteen_x_and(const std::string& last) {
    std::vector<std::string> lines(19, "x");
    lines.push_back(last);
    return lines;
}

// Starts an editor on an empty draft, types `before`, and renders only what
// `keys` cause.
void run_case(int16_t mode, const EngineCase& c) {
    MessageDraft draft;
    std::memset(&draft, 0, sizeof draft);
    LineEditor ed;
    LedActions actions;
    led_start(&ed, &draft, c.width, mode, &actions);
    Transcript ignored;
    render(actions, &ignored);
    for (const Key& k : c.before.list) {
        led_key(&ed, k.key, k.side, &actions);
        render(actions, &ignored);
    }
    Transcript t;
    t.column = ignored.column;
    t.start = ignored.start;
    for (const Key& k : c.keys.list) {
        led_key(&ed, k.key, k.side, &actions);
        render(actions, &t);
    }
    EXPECT_EQ(t.here, c.here) << c.name;
    EXPECT_EQ(t.there, c.there) << c.name;
    EXPECT_EQ(t.events, c.events) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i)
        EXPECT_EQ(std::string(draft.lines[i]), c.lines[i]) << c.name << " line " << i;
}

// The first line opens with its prompt in message mode; chat empties both of
// its lines of what another command left there and has no prompt.
TEST(LineEditorEngine, OpensTheFirstLine) {
    MessageDraft draft;
    std::memset(&draft, 'q', sizeof draft);
    std::memset(draft.lines[0], 0, kDraftLineSize);
    LineEditor ed;
    LedActions actions;
    Transcript message;
    led_start(&ed, &draft, 70, kEditMessage, &actions);
    render(actions, &message);
    EXPECT_EQ(message.here, " 1[|");
    EXPECT_EQ(message.there, " 1[");

    Transcript chat;
    led_start(&ed, &draft, 75, kEditChat, &actions);
    render(actions, &chat);
    EXPECT_EQ(chat.here, "|");
    EXPECT_EQ(chat.there, "");
    EXPECT_STREQ(draft.lines[0], "");
    EXPECT_STREQ(draft.lines[1], "");
}

TEST(LineEditorEngine, MessageEntryTranscripts) {
    Keys nineteen_lines;
    for (int i = 0; i < 19; ++i)
        nineteen_lines.caller("x\r");
    const EngineCase cases[] = {
        {"typing from the line", {}, Keys().caller("abc"), "abc", "abc", "", {"abc"}},
        {"either side types into the same line",
         {},
         Keys().caller("ab").keyboard("c").caller("d"),
         "abcd",
         "abcd",
         "",
         {"abcd"}},
        {"rub out at the start", {}, Keys().caller("\b"), " @0", " \b", "", {""}},
        {"rub out mid-line",
         Keys().caller("abc"),
         Keys().keyboard("\b\bX"),
         "@2 @2@1 @1X",
         erased(2) + "X",
         "",
         {"aX"}},
        {"wrap carries the last word",
         Keys().caller("abcd efgh"),
         Keys().caller("ij"),
         "i@9 @8 @7 @6 @5 \n 2[|efghij",
         "i" + erased(5) + "\r\n 2[efghij",
         "wrap 5;",
         {"abcd ", "efghij"}},
        {"a break in the last position carries nothing",
         Keys().caller("abcdefghi"),
         Keys().caller(".b"),
         ".\n 2[|b",
         ".\r\n 2[b",
         "wrap 0;",
         {"abcdefghi.", "b"}},
        {"a word longer than the line",
         Keys().caller("abcdefghi"),
         Keys().caller("jk"),
         "j\n 2[|k",
         "j\r\n 2[k",
         "wrap 0;",
         {"abcdefghij", "k"}},
        {"no break within the last 20 characters",
         Keys().caller("a " + rep(27, 'b')),
         Keys().caller("b"),
         "b\n 2[|",
         "b\r\n 2[",
         "wrap 0;",
         {"a " + rep(28, 'b'), ""},
         30},
        {"apostrophes do not break a word",
         Keys().caller("abcd isn'"),
         Keys().caller("t"),
         "t@9 @8 @7 @6 @5 \n 2[|isn't",
         "t" + erased(5) + "\r\n 2[isn't",
         "wrap 5;",
         {"abcd ", "isn't"}},
        {"Enter completes the line",
         Keys().caller("one"),
         Keys().caller("\r"),
         "\n 2[|",
         "\r\n 2[",
         "",
         {"one", ""}},
        {"Enter on an empty first line",
         {},
         Keys().keyboard("\r"),
         "\n",
         "\r\n",
         "result -1;",
         {""}},
        {"Enter on an empty third line",
         Keys().caller("one\rtwo\r"),
         Keys().caller("\r"),
         "\n",
         "\r\n",
         "result 1;",
         {"one", "two", ""}},
        {"the 20th line ends the message",
         nineteen_lines,
         Keys().caller("y\r"),
         "y\n",
         "y\r\n",
         "result 19;",
         {"x", "x"}},
        {"the 20th line replaces its last character", Keys(nineteen_lines).caller("abcdefghi"),
         Keys().caller("jk"), "j@9k@9", "j\bk", "", nineteen_x_and("abcdefghik")},
        {"rub out on a full 20th line", Keys(nineteen_lines).caller("abcdefghij"),
         Keys().caller("\b\r"), " @9\n", erased(1) + "\r\n", "result 19;",
         nineteen_x_and("abcdefghi")},
        {"F1 at the keyboard finishes with 0",
         Keys().caller("ab"),
         Keys().extended(kScanF1).caller("c"),
         "",
         "",
         "result 0;",
         {"ab"}},
        {"other keys are ignored",
         Keys().caller("ab"),
         Keys()
             .extended(kScanF1, InputSide::kCaller)
             .extended(kScanAltC)
             .caller("\n\x1b\x7f")
             .keyboard(std::string(1, '\0')),
         "",
         "",
         "",
         {"ab"}},
    };
    for (const auto& c : cases)
        run_case(kEditMessage, c);
}

TEST(LineEditorEngine, ChatTranscripts) {
    const EngineCase cases[] = {
        {"Enter empties the line for the next",
         Keys().caller("hi"),
         Keys().keyboard("\r").caller("ok"),
         "\n|ok",
         "\r\nok",
         "",
         {"ok", ""}},
        {"a full chat line carries into the other line",
         Keys().caller("abcd efgh"),
         Keys().keyboard("i").caller("j"),
         "i@9 @8 @7 @6 @5 \n|efghij",
         "i" + erased(5) + "\r\nefghij",
         "wrap 5;",
         {"abcd ", "efghij"}},
        {"the carried line is emptied by its Enter",
         Keys().caller("abcd efghi"),
         Keys().caller("\rz"),
         "\n|z",
         "\r\nz",
         "",
         {"abcd ", "z"}},
        {"wrapping back into line 0",
         Keys().caller("abcd efghi\r1234 5678"),
         Keys().caller("9"),
         "9@9 @8 @7 @6 @5 \n|56789",
         "9" + erased(5) + "\r\n56789",
         "wrap 5;",
         {"56789", "1234 "}},
        {"F1 at the keyboard ends the chat",
         Keys().caller("ab"),
         Keys().extended(kScanF1).caller("c"),
         "",
         "",
         "result 0;",
         {"ab"}},
    };
    for (const auto& c : cases)
        run_case(kEditChat, c);
}

// A line of one break and then apostrophes wraps all but its first
// character: the most actions one key causes, all of them kept.
TEST(LineEditorEngine, TheLongestWrapFitsTheActions) {
    MessageDraft draft;
    std::memset(&draft, 0, sizeof draft);
    LineEditor ed;
    LedActions actions;
    led_start(&ed, &draft, kDraftLineSize - 1, kEditMessage, &actions);
    led_key(&ed, ' ', InputSide::kCaller, &actions);
    for (int i = 0; i < kDraftLineSize - 2; ++i)
        led_key(&ed, '\'', InputSide::kCaller, &actions);
    ASSERT_EQ(actions.count, 2 + 1 + (kDraftLineSize - 2) + 4);
    EXPECT_EQ(actions.items[2].op, LedOp::kWrap);
    EXPECT_EQ(actions.items[2].value, kDraftLineSize - 2);
    EXPECT_EQ(actions.items[actions.count - 1].op, LedOp::kPrint);
    EXPECT_EQ(std::string(actions.items[actions.count - 1].text), rep(kDraftLineSize - 2, '\''));
    EXPECT_STREQ(draft.lines[0], " ");
}

// A width outside 1..84 is held to it, and stale bytes in the draft never
// make a line longer than its width: the carried text is cut before the last
// position.
TEST(LineEditorEngine, LinesStayWithinTheirWidth) {
    MessageDraft draft;
    std::memset(&draft, 'q', sizeof draft);
    std::memset(draft.lines[0], 0, kDraftLineSize);
    LineEditor ed;
    LedActions actions;
    led_start(&ed, &draft, 500, kEditMessage, &actions);
    EXPECT_EQ(ed.width, kDraftLineSize - 1);
    led_start(&ed, &draft, 0, kEditMessage, &actions);
    EXPECT_EQ(ed.width, 1);

    led_start(&ed, &draft, 10, kEditMessage, &actions);
    for (const char c : std::string("abcdefghi "))
        led_key(&ed, c, InputSide::kCaller, &actions);
    ASSERT_EQ(ed.current, 1);
    EXPECT_EQ(std::string(draft.lines[1]), rep(9, 'q'));
    EXPECT_EQ(ed.pos, 9);
    led_key(&ed, 'r', InputSide::kCaller, &actions);
    EXPECT_EQ(std::string(draft.lines[1]), rep(9, 'q') + "r");
    EXPECT_EQ(ed.current, 2);
}

}  // namespace
