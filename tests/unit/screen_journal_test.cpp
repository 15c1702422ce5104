// The headless journal: console output as lines, each written once its row
// is done and as the screen then shows it.
#include <gtest/gtest.h>

#include <string>

#include "platform/conio.h"
#include "platform/terminal/journal.h"
#include "screen/screen.h"
#include "support/screen_support.h"

namespace {

using kvtest::ScreenMachine;

TEST(Journal, LinesAreWrittenAsTheScreenShowsThemWhenTheyEnd) {
    // In the first case "two" has no line end yet, so it is not in the journal. The 85 w's fill
    // one row of 80 and leave 5 for the next, and the journal shows these as two lines.
    const struct {
        const char* name;
        std::string printed;
        std::string journal;
    } cases[] = {
        {"a line is written at its end", "one\ntwo", "one\n"},
        {"backspace and overwrite", "Sax\bm\n", "Sam\n"},
        {"carriage return overwrites", "abcd\rXY\n", "XYcd\n"},
        {"blank lines stay", "a\n\n\nb\n", "a\n\n\nb\n"},
        {"tabs as the blanks they leave", "\tx\ty\n", "        x       y\n"},
        {"trailing blanks are cut", "ab   \n", "ab\n"},
        {"CP437 as UTF-8", "\xC9\xCD\xBB \x84\n", "\u2554\u2550\u2557 \u00e4\n"},
        {"a wrap ends a row", std::string(85, 'w') + "\n",
         std::string(80, 'w') + "\n" + std::string(5, 'w') + "\n"},
        {"bells and CR LF", "hi\a\r\n", "hi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal belongs to the machine, so a new one starts each case with an empty journal.
        ScreenMachine s;
        cputs(c.printed.c_str());
        EXPECT_EQ(s.journal(), c.journal);
    }
}

TEST(Journal, AFieldEditedInPlaceReadsAsItEndedUp) {
    ScreenMachine s;
    // What a field's backspace does: back, blank, back, then the new key.
    cputs("Name : Sax");
    // "Name : Sax" is ten characters long, so column 10 holds the x. It is blanked and then
    // overwritten by m, and since the row has not ended, the journal never sees the x.
    gotoxy(10, 1);
    putch(' ');
    gotoxy(10, 1);
    putch('m');
    cputs(" **\n");
    EXPECT_EQ(s.journal(), "Name : Sam **\n");
}

TEST(Journal, AFramedWindowGivesItsLabelledRowsWhenItCloses) {
    ScreenMachine s;
    // No line end: the row is still open when the window appears, and opening the window is what
    // gets it written.
    cputs("\tBegin your Download...");
    scr_window_open(5, 10, 10, 60, 7, 7, 0);
    scr_window_title(2, " XModem ", 7, 0);
    scr_write_at(7, 12, 7, "# Blks Sent  : ");
    scr_write_at(8, 12, 7, "# Bytes Sent : ");
    scr_write_at(10, 12, 7, "     Status  : ");
    for (int blocks = 1; blocks <= 3; ++blocks) {
        // Window position (3,18) is screen row 7, column 27, the cell right after the 15-character
        // label that starts in column 12.
        scr_goto(3, 18);
        cprintf("%d", blocks);
        scr_goto(4, 18);
        cprintf("%d", blocks * 128);
        scr_goto(6, 18);
        // The blanks make both texts 13 characters long, so nothing of "Sending block" stays
        // behind "Complete".
        cputs(blocks < 3 ? "Sending block" : "Complete     ");
    }
    // Nothing of the window until it closes: then its last figures.
    EXPECT_EQ(s.journal(), "        Begin your Download...\n");
    scr_window_close();
    // The row the window opened over goes on without being written twice.
    cputs("!\n\tDone.\n");
    // The last round gives 3 blocks and 3 * 128 = 384 bytes. Frame, title and empty rows are left
    // out, and the rows lose their indentation.
    EXPECT_EQ(s.journal(),
              "        Begin your Download...\n"
              "# Blks Sent  : 3\n"
              "# Bytes Sent : 384\n"
              "Status  : Complete\n"
              "!\n"
              "        Done.\n");
}

TEST(Journal, ScrollingClearingAndTheEndLoseNothing) {
    ScreenMachine s;
    std::string printed, expected;
    // Forty lines are more than the 25 rows of the screen, so the first ones have scrolled away by
    // the time the journal is read.
    for (int i = 1; i <= 40; ++i) {
        printed += "line " + std::to_string(i) + "\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    cputs(printed.c_str());
    // This row never gets a line end; the clear has to write it before its cells are wiped.
    cputs("before the clear");
    clrscr();
    cputs("    Enter First Name : ");
    EXPECT_EQ(s.journal(), expected + "before the clear\n");
    // Writes the row still open at the end, a prompt without a line end, with its trailing blank
    // cut.
    terminal::journal_end(s.console(), s.video().cells());
    EXPECT_EQ(s.journal(), expected + "before the clear\n    Enter First Name :\n");
}

}  // namespace
