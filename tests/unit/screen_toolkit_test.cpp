/*
 * Exercises the screen toolkit: centred and positioned writes, fills, cursor shapes, and a stack
 * of framed pop-up windows. Drawing calls take screen positions and write cells directly, whereas
 * opening a window also changes the console's text window, which scr_goto and cputs then work in.
 * Opening saves the state beneath and closing restores it, so windows come off in the reverse
 * order of opening. The tests compare copies of the whole screen to show that a refused call left
 * it untouched. scr_init must run after the machine exists and again after a change of video mode.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "support/screen_support.h"

namespace {

using kvtest::ScreenMachine;

// Copies all of video memory, characters and attributes, so comparing two snapshots covers every
// cell. The cast is there only to reach the cells for reading.
std::vector<uint8_t> snapshot(const ScreenMachine& s) {
    const uint8_t* c = const_cast<ScreenMachine&>(s).video().cells();
    return std::vector<uint8_t>(c, c + pc::Video::kBytes);
}

// The machine is a member and so is built before SetUp runs, which scr_init needs to find the
// adapter.
struct Toolkit : ::testing::Test {
    ScreenMachine s;
    void SetUp() override { scr_init(); }
};

struct CenterCase {
    int16_t first, last;
    std::string text;
    int row, col;  // where the text starts
};

TEST_F(Toolkit, CentresBetweenColumnsAndStartsOverlongTextsAtTheTopLeft) {
    // The start is first + (width - length) / 2, rounded toward zero: for 16 characters 1 + 64 / 2
    // = 33, for "abc" in ten columns 1 + 7 / 2 = 4. With 81 characters -1 / 2 is 0, so the text
    // still starts in column 1; with 82 the result is column 0, out of range, which sends the text
    // to the top left cell.
    const CenterCase cases[] = {
        {1, 80, "Waiting for Ring", 11, 33},  // 16 characters
        {1, 80, "Waiting for Ring!", 11, 32},
        {1, 10, "abc", 11, 4},  // the odd spare column falls on the right
        {1, 80, std::string(81, 'x'), 11, 1},
        {1, 80, std::string(82, 'y'), 1, 1},  // would start at column 0
        {5, 74, "Ringback", 11, 36},
    };
    for (const CenterCase& c : cases) {
        SCOPED_TRACE(c.text);
        s.video().reset();
        scr_center(11, c.first, c.last, 0x1F, c.text.c_str());
        std::string got;
        for (size_t i = 0; i < c.text.size(); ++i) {
            // A running cell number, because a text of 81 characters from row 11 ends in row 12,
            // column 1.
            int cell = (c.row - 1) * 80 + (c.col - 1) + static_cast<int>(i);
            got.push_back(static_cast<char>(s.char_at(cell / 80 + 1, cell % 80 + 1)));
            EXPECT_EQ(s.attr_at(cell / 80 + 1, cell % 80 + 1), 0x1F);
        }
        EXPECT_EQ(got, c.text);
        // The cell before must be blank, which shows that the text did not start earlier; column 1
        // has none on its row.
        if (c.col > 1) {
            EXPECT_EQ(s.char_at(c.row, c.col - 1), ' ');
        }
    }
}

TEST_F(Toolkit, WriteAtOutOfRangeStartsAtTheTopLeftCell) {
    // A bad row or column discards the whole position: {0, 5} writes at row 1, column 1, not at
    // row 1, column 5.
    const int16_t positions[][2] = {{1, 81}, {26, 1}, {0, 5}, {5, 0}, {-3, -3}};
    for (const auto& p : positions) {
        s.video().reset();
        scr_write_at(p[0], p[1], 0x70, "Hi");
        EXPECT_EQ(s.row(1, 1, 3), "Hi ") << p[0] << "," << p[1];
        EXPECT_EQ(s.attr_at(1, 2), 0x70);
    }
}

TEST_F(Toolkit, WriteAtRunsOnIntoTheNextRowAndStopsAtTheEndOfTheBuffer) {
    scr_write_at(3, 79, 7, "ABCD");
    EXPECT_EQ(s.row(3, 79, 80), "AB");
    EXPECT_EQ(s.row(4, 1, 3), "CD ");
    scr_write_at(25, 79, 7, "WXYZ");  // the last two characters have no cell
    EXPECT_EQ(s.row(25, 79, 80), "WX");
    // The characters that did not fit are dropped and do not wrap round to the top of the screen.
    EXPECT_EQ(s.row(1, 1, 2), "  ");
}

TEST_F(Toolkit, FillDrawsTheRectangleAndNothingForCountsBelowOne) {
    // Two rows by three columns from row 11, column 5. The checks read one cell more on either
    // side to catch a fill that is too wide.
    scr_fill(11, 5, 2, 3, 0x4E, '#');
    EXPECT_EQ(s.row(11, 4, 8), " ### ");
    EXPECT_EQ(s.row(12, 4, 8), " ### ");
    EXPECT_EQ(s.row_text(13), "");
    EXPECT_EQ(s.attr_at(12, 7), 0x4E);
    const auto before = snapshot(s);
    // A zero or negative count in either direction must draw nothing, even when the other count is
    // valid.
    const int16_t counts[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -1}, {0, 0}};
    for (const auto& c : counts)
        scr_fill(3, 3, c[0], c[1], 0x4E, '*');
    EXPECT_EQ(snapshot(s), before);
}

TEST_F(Toolkit, AttributesAndCursorModes) {
    EXPECT_EQ(scr_attr(7, 0), 7);
    EXPECT_EQ(scr_attr(15, 1), 31);
    // The value is foreground + 16 * background, so 7 + 256 = 263 no longer fits in an attribute
    // byte; keeping the colours in range is up to the caller.
    EXPECT_EQ(scr_attr(7, 16), 263);  // no masking
    scr_cursor(0);
    EXPECT_EQ(s.video().cursor_start(), 0x2F);
    EXPECT_EQ(s.video().cursor_end(), 0x0F);
    EXPECT_FALSE(s.video().cursor_visible());
    scr_cursor(2);  // any other mode changes nothing
    EXPECT_FALSE(s.video().cursor_visible());
    scr_cursor(1);
    EXPECT_EQ(s.video().cursor_start(), 6);
    EXPECT_EQ(s.video().cursor_end(), 7);
    EXPECT_TRUE(s.video().cursor_visible());
}

TEST_F(Toolkit, MonochromeAdapterUsesItsOwnCursorLines) {
    // The mode has to be set before scr_init, which picks the cursor lines and the segment to suit
    // the adapter.
    s.video().set_mode(7);
    scr_init();
    scr_cursor(1);
    EXPECT_EQ(s.video().cursor_start(), 12);
    EXPECT_EQ(s.video().cursor_end(), 13);
    scr_cursor(0);
    EXPECT_EQ(s.video().cursor_start(), 0x2F);
    EXPECT_EQ(s.video().cursor_end(), 0x0F);
    scr_write_at(2, 3, 0x70, "mono");  // through segment 0xB000
    EXPECT_EQ(s.row(2, 3, 6), "mono");
    EXPECT_EQ(s.attr_at(2, 6), 0x70);
    s.video().set_mode(3);  // the toolkit's adapter state outlives the machine
    // Puts the toolkit back to the colour adapter for whatever test runs next in this process.
    scr_init();
}

// The order of chars is what the part numbers in the test refer to. The flag marks a style whose
// border is drawn in the fill attribute instead of the frame attribute.
struct FrameCase {
    int style;
    uint8_t chars[8];  // tl, top, tr, left, right, bl, bottom, br
    bool frame_in_fill_attr;
};

TEST_F(Toolkit, DrawsEveryFrameStyle) {
    // Styles run from 0 to 11; 12 and -1 are out of range and are drawn like style 0.
    const FrameCase cases[] = {
        {0, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}, false},
        {1, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, false},
        {2, {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9}, false},
        {3, {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE}, false},
        {4, {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB}, false},
        {5, {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB}, false},
        {6, {0xDB, 0xDF, 0xDB, 0xDD, 0xDE, 0xDB, 0xDC, 0xDB}, false},
        {7, {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0}, false},
        {8, {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1}, false},
        {9, {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2}, false},
        {10, {0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A}, false},
        {11, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}, true},
        {12, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}, false},
        {-1, {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC}, false},
    };
    // Two different values, so the attribute of a cell tells whether it was drawn as border or as
    // inside.
    const uint8_t fill = 0x17, frame = 0x4F;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.style);
        s.video().reset();
        // Dots everywhere make any write outside the window visible, even a blank one.
        scr_fill(1, 1, 25, 80, 0x07, '.');
        scr_window_open(5, 10, 4, 6, fill, frame, static_cast<int16_t>(c.style));
        ASSERT_EQ(scr_window_depth(), 1);
        // Rows 5..8, columns 10..15.
        const struct {
            // part is an index into chars. The list has the four corners and the cells next to
            // them, where an error of one in height or width would show.
            int row, col, part;
        } cells[] = {{5, 10, 0}, {5, 11, 1}, {5, 14, 1}, {5, 15, 2}, {6, 10, 3}, {7, 10, 3},
                     {6, 15, 4}, {7, 15, 4}, {8, 10, 5}, {8, 11, 6}, {8, 14, 6}, {8, 15, 7}};
        for (const auto& cell : cells) {
            EXPECT_EQ(s.char_at(cell.row, cell.col), c.chars[cell.part])
                << cell.row << "," << cell.col;
            EXPECT_EQ(s.attr_at(cell.row, cell.col), c.frame_in_fill_attr ? fill : frame);
        }
        EXPECT_EQ(s.row(6, 11, 14), "    ");
        EXPECT_EQ(s.attr_at(7, 12), fill);
        EXPECT_EQ(s.row(4, 9, 16), "........");  // nothing outside the frame
        EXPECT_EQ(s.row(9, 9, 16), "........");
        EXPECT_EQ(s.char_at(6, 9), '.');
        EXPECT_EQ(s.char_at(6, 16), '.');
        // Brings the depth back to 0, so the next style again expects exactly 1.
        scr_window_close();
    }
}

TEST_F(Toolkit, OpenThenCloseGivesBackCellsWindowAttributeAndCursor) {
    // Window, attribute and cursor are all moved off their defaults, so a close that merely reset
    // them would be noticed.
    window(3, 2, 70, 20);
    textattr(0x1E);
    cputs("some text\non two rows");
    gotoxy(5, 6);
    scr_center(22, 1, 80, 7, "Waiting for Ring");
    const auto cells = snapshot(s);
    text_info before;
    gettextinfo(&before);
    // The hardware cursor is kept apart from text_info and is compared on its own.
    const int hw_row = s.cursor_row(), hw_col = s.cursor_col();

    scr_window_open(5, 10, 10, 60, 7, 7, 0);
    text_info inside;
    gettextinfo(&inside);
    EXPECT_EQ(inside.winleft, 10);
    EXPECT_EQ(inside.wintop, 5);
    EXPECT_EQ(inside.winright, 69);
    EXPECT_EQ(inside.winbottom, 14);
    EXPECT_EQ(wherex(), 1);
    EXPECT_EQ(wherey(), 1);
    textattr(0x4F);
    scr_goto(3, 18);
    cputs("1234 blocks");
    // Row 18 is below the window, which ends at row 14. The text must still be gone afterwards,
    // since closing restores the whole screen and not only the covered part.
    scr_write_at(18, 5, 0x70, "below the pop-up");

    scr_window_close();
    EXPECT_EQ(scr_window_depth(), 0);
    text_info after;
    gettextinfo(&after);
    EXPECT_EQ(snapshot(s), cells);
    // Compares window, attributes and cursor position in one go.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(s.cursor_row(), hw_row);
    EXPECT_EQ(s.cursor_col(), hw_col);
}

TEST_F(Toolkit, TenWindowsOpenAndTheEleventhIsRefusedUntouched) {
    const auto blank = snapshot(s);
    for (int i = 0; i < 10; ++i) {
        // Each window lies one row lower and two columns further right than the last; the tenth
        // covers rows 10 to 19 and columns 19 to 58, so all of them fit on the screen.
        scr_window_open(static_cast<int16_t>(1 + i), static_cast<int16_t>(1 + 2 * i), 10, 40, 7, 7,
                        static_cast<int16_t>(i));
        EXPECT_EQ(scr_window_depth(), i + 1);
    }
    const auto ten = snapshot(s);
    text_info before;
    gettextinfo(&before);
    // The refusal is silent, with no return value to look at: depth, cells and text window have to
    // show that nothing happened.
    scr_window_open(12, 30, 10, 40, 0x70, 0x70, 4);
    EXPECT_EQ(scr_window_depth(), 10);
    EXPECT_EQ(snapshot(s), ten);
    text_info after;
    gettextinfo(&after);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    for (int i = 0; i < 10; ++i)
        scr_window_close();
    EXPECT_EQ(scr_window_depth(), 0);
    // Only if each close gave back exactly what its own open had covered does the screen end up
    // blank again.
    EXPECT_EQ(snapshot(s), blank);
    scr_window_close();  // one close too many does nothing
    EXPECT_EQ(scr_window_depth(), 0);
}

TEST_F(Toolkit, TitlesGoOnTheTopOrBottomBorder) {
    scr_window_open(5, 10, 10, 60, 7, 7, 0);
    scr_window_title(2, " 1K-XModem ", 0x70, 0);
    // Columns 10..69, 60 wide: (60 - 11) / 2 = 24, so the title starts at 34.
    EXPECT_EQ(s.row(5, 33, 45), "\xCD 1K-XModem \xCD");
    EXPECT_EQ(s.attr_at(5, 34), 0x70);
    // Position 0 starts at the window's first column and so covers the corner; the last argument 1
    // picks the bottom border, row 14.
    scr_window_title(0, "Left", 0x70, 1);
    EXPECT_EQ(s.row(14, 10, 14), "Left\xCD");
    const auto before = snapshot(s);
    // Positions other than 0 to 2 draw nothing.
    scr_window_title(3, "never", 0x70, 0);
    scr_window_title(-1, "never", 0x70, 1);
    EXPECT_EQ(snapshot(s), before);
    scr_window_close();
}

TEST_F(Toolkit, GotoWorksInTheTransferWindowAndIgnoresPositionsOutsideIt) {
    scr_window_open(5, 10, 10, 60, 7, 7, 0);
    // From the window's corner at row 5, column 10, this is row 5 + 3 - 1 = 7 and column 10 + 18 -
    // 1 = 27.
    scr_goto(3, 18);
    EXPECT_EQ(s.cursor_row(), 7);
    EXPECT_EQ(s.cursor_col(), 27);
    // The window has 10 rows and 60 columns, so row 30, column 61 and row 0 all lie outside; the
    // cursor stays where it was, and the next output goes there.
    scr_goto(30, 18);
    scr_goto(3, 61);
    scr_goto(0, 1);
    EXPECT_EQ(s.cursor_row(), 7);
    EXPECT_EQ(s.cursor_col(), 27);
    cputs("42");
    EXPECT_EQ(s.row(7, 27, 28), "42");
    scr_window_close();
}

TEST_F(Toolkit, FullScreenBorderlessWindowBlanksEverythingAndHomesTheCursor) {
    textattr(0x1F);
    scr_fill(1, 1, 25, 80, 0x1F, 'x');
    gotoxy(40, 12);
    // Style 11 draws its border as blanks in the fill attribute, so the edge columns must show 7
    // and not the frame's 0x4F.
    scr_window_open(1, 1, 25, 80, 7, 0x4F, 11);
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(s.row_text(r), "") << r;
        EXPECT_EQ(s.attr_at(r, 1), 7);
        EXPECT_EQ(s.attr_at(r, 80), 7);
    }
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cursor_col(), 1);
    scr_window_close();
    // Even with every cell covered, closing brings back the old contents and the cursor at column
    // 40, row 12.
    EXPECT_EQ(s.row(12, 1, 3), "xxx");
    EXPECT_EQ(wherex(), 40);
    EXPECT_EQ(wherey(), 12);
}

}  // namespace
