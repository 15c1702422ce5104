/*
 * Runs the text console, the keyboard, the code page tables and the video services against an
 * emulated machine and checks what they leave behind. The console functions are free functions
 * that work on the current machine, so a test creates its ScreenMachine first and then calls them.
 * Printed text is checked in two places: as cells in video memory and as the echoed UTF-8 text.
 * Cursor positions given to gotoxy count from the text window, while the rows and columns read
 * back through the ScreenMachine count from the screen; both start at 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/video.h"
#include "support/screen_support.h"

namespace {

using kvtest::ScreenMachine;

// Text expected from a screen position on; its length decides how many cells are compared. Blanks
// at either end are deliberate, as they show that nothing was written there.
struct Expect {
    int row, col;
    std::string text;
};

// The window and the expected rows are in screen coordinates, both cursor positions are relative
// to the window.
struct TeletypeCase {
    const char* name;
    int left, top, right, bottom;  // text window
    int x, y;                      // cursor before, window-relative
    std::string output;
    int end_x, end_y;  // cursor after
    std::vector<Expect> rows;
};

TEST(ConsoleOutput, FollowsTeletypeRulesInsideTheWindow) {
    // Two of the tab cases traced: after "12345678" the cursor is in column 9, itself a stop, so
    // the tab goes on to 17, X lands there and the cursor ends in 18. In a window ten wide,
    // "123456789" leaves the cursor in column 10; the next stop, 17, lies outside, so the tab
    // moves to column 1 of the next row, where Z goes.
    const TeletypeCase cases[] = {
        {"plain", 1, 1, 80, 25, 1, 1, "AB", 3, 1, {{1, 1, "AB "}}},
        {"carriage return", 1, 1, 80, 25, 1, 1, "ABC\rX", 2, 1, {{1, 1, "XBC"}}},
        {"line feed starts a new line",
         1,
         1,
         80,
         25,
         3,
         1,
         "AB\nC",
         2,
         2,
         {{1, 3, "AB"}, {2, 1, "C "}}},
        {"backspace", 1, 1, 80, 25, 1, 1, "AB\bX", 3, 1, {{1, 1, "AX "}}},
        {"backspace stops at the left edge", 11, 3, 20, 5, 1, 1, "\b\bX", 2, 1, {{3, 11, "X"}}},
        {"bell prints nothing", 1, 1, 80, 25, 1, 1, "A\aB", 3, 1, {{1, 1, "AB "}}},
        {"tab to column 9", 1, 1, 80, 25, 1, 1, "A\tB", 10, 1, {{1, 1, "A       B"}}},
        {"tab from a stop", 1, 1, 80, 25, 1, 1, "12345678\tX", 18, 1, {{1, 9, "        X"}}},
        {"tab stops count from the window",
         11,
         3,
         40,
         5,
         1,
         1,
         "ab\tc",
         10,
         1,
         {{3, 11, "ab      c"}}},
        {"tab at the right edge wraps",
         11,
         3,
         20,
         5,
         1,
         1,
         "123456789\tZ",
         2,
         2,
         {{3, 11, "123456789 "}, {4, 11, "Z"}}},
        {"wrap at the window's right edge",
         11,
         3,
         20,
         5,
         1,
         1,
         "0123456789AB",
         3,
         2,
         {{3, 10, " 0123456789 "}, {4, 11, "AB"}}},
        {"scroll inside the window",
         11,
         3,
         20,
         5,
         1,
         1,
         "a\nb\nc\nd",
         2,
         3,
         {{3, 11, "b"}, {4, 11, "c"}, {5, 11, "d "}, {2, 11, " "}, {6, 11, " "}}},
        {"wrap in the last cell scrolls",
         1,
         1,
         80,
         25,
         80,
         25,
         "Z",
         1,
         25,
         {{24, 80, "Z"}, {25, 1, " "}}},
        {"control bytes show as glyphs",
         1,
         1,
         80,
         25,
         1,
         1,
         "\x01\x1B",
         3,
         1,
         {{1, 1, "\x01\x1B"}}},
    };
    for (const TeletypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine per case gives a blank screen, which the expected blanks rely on.
        ScreenMachine s;
        window(c.left, c.top, c.right, c.bottom);
        gotoxy(c.x, c.y);
        // The length is passed along, so the text is not measured by a terminating zero.
        cwrite(c.output.data(), static_cast<int>(c.output.size()));
        EXPECT_EQ(wherex(), c.end_x);
        EXPECT_EQ(wherey(), c.end_y);
        // The hardware cursor is in screen coordinates: with the window's left edge at 11, window
        // column 2 is screen column 12.
        EXPECT_EQ(s.cursor_col(), c.left + c.end_x - 1);
        EXPECT_EQ(s.cursor_row(), c.top + c.end_y - 1);
        for (const Expect& e : c.rows)
            EXPECT_EQ(s.row(e.row, e.col, e.col + static_cast<int>(e.text.size()) - 1), e.text)
                << "row " << e.row;
    }
}

TEST(ConsoleOutput, ScrollKeepsCellsOutsideTheWindowAndBlanksInTheAttribute) {
    ScreenMachine s;
    cputs("left");
    gotoxy(1, 4);
    cputs("0123456789abcdefghijklmnopqrstuvwxyz");
    window(11, 3, 20, 5);
    textattr(0x1E);
    // "one", "two" and "three" fill rows 3 to 5, and the line feed before "four" scrolls. Row 4,
    // which held "two" over "abcdefghij", moves up with its old tail, giving "twodefghij" in row
    // 3.
    cputs("one\ntwo\nthree\nfour");
    EXPECT_EQ(s.row(4, 1, 10), "0123456789");
    EXPECT_EQ(s.row(4, 21, 30), "klmnopqrst");
    EXPECT_EQ(s.row(3, 11, 20), "twodefghij");  // the row moved up as it was
    EXPECT_EQ(s.row(4, 11, 20), "three     ");
    EXPECT_EQ(s.row(5, 11, 20), "four      ");
    // Column 20 was blanked by the scroll and has the new attribute; column 21, just outside the
    // window, keeps the old one.
    EXPECT_EQ(s.attr_at(5, 20), 0x1E);
    EXPECT_EQ(s.attr_at(5, 21), 0x07);
    EXPECT_EQ(s.row_text(1), "left");
}

TEST(ConsoleOutput, EchoesPrintedTextAsUtf8WithLfLineEnds) {
    ScreenMachine s;
    cputs("Hi\r\n\a");
    cprintf("%s %d\xC9\xCD\xBB\t|", "n", 42);
    putch('\b');
    putch(0x84);
    // CR, bell and backspace leave no trace in the echo, while LF and tab pass through unchanged.
    // Bytes above 0x7F are translated from code page 437, so 0x84 comes out as U+00E4.
    EXPECT_EQ(s.echoed(), "Hi\nn 42\u2554\u2550\u2557\t|\u00e4");
}

TEST(ConsoleOutput, CprintfReturnsItsLengthAndHandlesLongTexts) {
    ScreenMachine s;
    // 1500 characters wrap over 18 full rows and 60 cells of the next. The echo equals the text
    // exactly, so wrapping at the screen's edge adds no line end to it.
    std::string big(1500, 'q');
    EXPECT_EQ(cprintf("%s", big.c_str()), 1500);
    EXPECT_EQ(s.echoed(), big);
    // cputs returns the last character written, putch the character it was given.
    EXPECT_EQ(cputs("xyz"), 'z');
    EXPECT_EQ(putch('!'), '!');
}

TEST(ConsoleLibrary, WindowCursorAndClearing) {
    ScreenMachine s;
    cputs("xxxxxxxxxxxxxxxxxxxx");
    window(5, 1, 12, 3);
    text_info w;
    gettextinfo(&w);
    EXPECT_EQ(w.winleft, 5);
    EXPECT_EQ(w.winright, 12);
    // In turn: a left edge of 0, a left edge past the right one, and a right edge past column 80.
    // Each leaves the window of columns 5 to 12 in force.
    window(0, 1, 10, 10);  // invalid rectangles are ignored
    window(10, 1, 9, 10);
    window(1, 1, 81, 10);
    gettextinfo(&w);
    EXPECT_EQ(w.winleft, 5);
    // The window is 8 columns wide and 3 rows high, so (9,1) is one column too far and (1,4) one
    // row too far; the cursor stays at (3,2).
    gotoxy(3, 2);
    gotoxy(9, 1);  // outside: ignored
    gotoxy(1, 4);
    EXPECT_EQ(wherex(), 3);
    EXPECT_EQ(wherey(), 2);
    // Window column 4 is screen column 8. Clearing from there stops at the window's edge, so
    // columns 8 to 12 are blanked and the x in column 13 stays; the cursor does not move.
    gotoxy(4, 1);
    textattr(0x30);
    clreol();
    EXPECT_EQ(s.row(1, 1, 14), "xxxxxxx     xx");
    EXPECT_EQ(s.attr_at(1, 12), 0x30);
    EXPECT_EQ(wherex(), 4);
    // Only the window is cleared, and the cursor goes to the window's top left corner.
    clrscr();
    EXPECT_EQ(s.row(1, 1, 14), "xxxx        xx");
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
    textcolor(14);
    textbackground(1);
    // The background goes in the high four bits: 1 * 16 + 14 = 0x1E.
    EXPECT_EQ(pc::console().info.attribute, 0x1E);
    normvideo();
    EXPECT_EQ(pc::console().info.attribute, 7);
}

TEST(ConsoleLibrary, GettextAndPuttextCopyCellsOutAndBack) {
    ScreenMachine s;
    gotoxy(3, 2);
    textattr(0x5A);
    cputs("abc");
    // Two bytes per cell, character then attribute, for 3 columns by 2 rows. Cells run row by row,
    // so byte 4 is the third character and byte 6 the first of the second row.
    uint8_t cells[2 * 3 * 2] = {};
    ASSERT_EQ(gettext(3, 2, 5, 3, cells), 1);
    EXPECT_EQ(cells[0], 'a');
    EXPECT_EQ(cells[1], 0x5A);
    EXPECT_EQ(cells[4], 'c');
    EXPECT_EQ(cells[6], ' ');
    EXPECT_EQ(puttext(10, 20, 12, 21, cells), 1);
    EXPECT_EQ(s.row(20, 10, 12), "abc");
    EXPECT_EQ(s.attr_at(20, 11), 0x5A);
    // A rectangle reaching past column 80 or row 25 is refused with 0 instead of being cut to fit.
    EXPECT_EQ(gettext(79, 1, 81, 1, cells), 0);
    EXPECT_EQ(puttext(1, 25, 1, 26, cells), 0);
}

// Counts how often the machine services its devices.
struct ServiceCounter : base::Device {
    int calls = 0;
    bool service(int64_t) override {
        ++calls;
        return false;
    }
};

TEST(Keyboard, KeysArriveAsDosCodesAndReadingServicesTheMachine) {
    ScreenMachine s;
    // The machine takes ownership; the plain pointer is good for as long as s lives.
    auto* counter = s.machine().add(std::make_unique<ServiceCounter>());
    EXPECT_EQ(kbhit(), 0);
    // Even a look at an empty keyboard has to service the machine, or a loop that only polls for
    // keys would keep the devices from running.
    EXPECT_GT(counter->calls, 0);
    s.press_extended(pc::scan::kF1);
    s.press_extended(pc::alt_scan_code('c'));
    s.type("a\n");
    s.press(pc::key::kCtrlC);
    EXPECT_NE(kbhit(), 0);
    // An extended key takes two reads, 0 and then its scan code: 59 for F1, 46 for Alt-C. A typed
    // line feed arrives as Enter, 13.
    const int expected[] = {0, 59, 0, 46, 'a', 13, 3};
    for (int e : expected)
        EXPECT_EQ(getkey(), e);
    EXPECT_EQ(kbhit(), 0);
}

TEST(Keyboard, AltScanCodes) {
    EXPECT_EQ(pc::alt_scan_code('c'), 46);
    EXPECT_EQ(pc::alt_scan_code('C'), 46);
    EXPECT_EQ(pc::alt_scan_code('x'), 45);
    EXPECT_EQ(pc::alt_scan_code('q'), 16);
    // The digits follow the order of the keyboard row, so 1 gives 120 and 0, after 9, gives 129. A
    // character without an entry gives 0.
    EXPECT_EQ(pc::alt_scan_code('1'), 120);
    EXPECT_EQ(pc::alt_scan_code('0'), 129);
    EXPECT_EQ(pc::alt_scan_code('-'), 0);
}

TEST(Cp437, GlyphsRoundTrip) {
    EXPECT_EQ(terminal::cp437_to_unicode(0xC9), U'\u2554');
    EXPECT_EQ(terminal::cp437_to_unicode(0xB0), U'\u2591');
    EXPECT_EQ(terminal::cp437_to_unicode(0x01), U'\u263A');
    EXPECT_EQ(terminal::cp437_to_unicode(0x00), U' ');
    EXPECT_EQ(terminal::cp437_to_unicode('A'), U'A');
    for (int b = 1; b < 256; ++b) {
        // Bytes 0x00 and 0x20 both show as a space, so the way back can give only one of them; the
        // loop leaves both out.
        if (b == 0x20)
            continue;
        EXPECT_EQ(terminal::unicode_to_cp437(terminal::cp437_to_unicode(static_cast<uint8_t>(b))),
                  b)
            << b;
    }
    EXPECT_EQ(terminal::unicode_to_cp437(U'\u4E00'), -1);
}

TEST(Cp437, ATypedCharacterIsNeverAControlKey) {
    // A glyph whose byte is a control code or 0x7F gives -1 although the code page has it.
    // Otherwise pasting the arrow U+2190 would act as the Escape key.
    const struct {
        char32_t typed;
        int key;
    } cases[] = {
        {U'a', 'a'},       {U' ', ' '}, {U'~', '~'}, {U'\u00E9', 0x82},  // é
        {U'\u2554', 0xC9},                                               // a frame corner
        {U'\u00A0', 0xFF},                                               // no-break space
        {U'\u2190', -1},                                                 // the glyph of 0x1B (ESC)
        {U'\u266A', -1},  // the glyph of 0x0D (Enter)
        {U'\u25D8', -1},  // the glyph of 0x08 (Backspace)
        {U'\u263A', -1},  // the glyph of 0x01
        {U'\u2302', -1},  // the glyph of 0x7F
        {U'\u4E00', -1},  // not in the code page
    };
    for (const auto& c : cases)
        EXPECT_EQ(terminal::cp437_key(c.typed), c.key) << static_cast<uint32_t>(c.typed);
}

TEST(Video, ModeSegmentsAndCursorShape) {
    ScreenMachine s;
    EXPECT_EQ(bios_video_mode(), 3);
    // Both the colour and the monochrome text segment lead to the same cells, whatever the mode;
    // the graphics segment gives null.
    EXPECT_EQ(video_segment(0xB800), s.video().cells());
    EXPECT_EQ(video_segment(0xB000), s.video().cells());
    EXPECT_EQ(video_segment(0xA000), nullptr);
    bios_set_cursor_shape(0x2F, 0x0F);
    EXPECT_FALSE(s.video().cursor_visible());
    bios_set_cursor_shape(6, 7);
    EXPECT_TRUE(s.video().cursor_visible());
}

}  // namespace
