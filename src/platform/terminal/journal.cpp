/*
 * Turns what is written on the text screen into UTF-8 lines for a sink, once a row is finished or
 * about to vanish. Output marks rows as touched; a line end, a clear, a window change or the final
 * call writes the marked rows from the cells and clears the marks. A stack of window rectangles
 * lets a row interrupted by another window go on later without repeating its start.
 */
#include "platform/terminal/journal.h"

#include "platform/pc/video.h"
#include "platform/terminal/cp437.h"

namespace terminal {

namespace {

// CP437's box-drawing glyphs, of which window frames are made.
constexpr uint8_t kFrameFirst = 0xB3;
constexpr uint8_t kFrameLast = 0xDA;

bool blank(uint8_t c) {
    return c == ' ' || c == 0 || c == 0xFF;
}

bool frame(uint8_t c) {
    return c >= kFrameFirst && c <= kFrameLast;
}

uint8_t char_at(const uint8_t* cells, int row, int col) {
    return cells[((row - 1) * pc::Video::kCols + (col - 1)) * 2];
}

uint32_t row_bit(int row) {
    return row >= 1 && row <= pc::Video::kRows ? uint32_t{1} << (row - 1) : 0;
}

bool same_rect(const text_info& a, const text_info& b) {
    return a.winleft == b.winleft && a.wintop == b.wintop && a.winright == b.winright &&
           a.winbottom == b.winbottom;
}

pc::Journal::Window* innermost(pc::Journal& j) {
    return j.depth > 0 ? &j.windows[j.depth - 1] : nullptr;
}

void write_row(pc::Journal& j, const text_info& w, const uint8_t* cells, int row) {
    std::string text = journal_row(w, cells, row);
    pc::Journal::Window* win = innermost(j);
    if (win != nullptr && win->held_row == row) {
        // The row's start went out before: only what came since follows.
        win->held_row = 0;
        // With "Name:" held and "Name: Bob" now in the row, only " Bob" is written. If nothing but
        // spaces was added, no line goes out; if the start has changed, the whole row is written
        // again.
        if (text.compare(0, win->held.size(), win->held) == 0) {
            text.erase(0, win->held.size());
            if (text.find_first_not_of(' ') == std::string::npos)
                return;
        }
    }
    text.push_back('\n');
    j.sink(text);
}

// The window's touched rows and `also` (0 for none), top to bottom.
void write_touched(pc::Journal& j, const text_info& w, const uint8_t* cells, int also) {
    for (int row = w.wintop; row <= w.winbottom; ++row) {
        // `also` goes out even when untouched, so a bare line feed gives an empty line.
        if ((j.touched & row_bit(row)) != 0 || row == also)
            write_row(j, w, cells, row);
    }
    j.touched = 0;
}

}  // namespace

std::string journal_row(const text_info& w, const uint8_t* cells, int row) {
    int left = w.winleft;
    int right = w.winright;
    const bool framed =
        right > left && frame(char_at(cells, row, left)) && frame(char_at(cells, row, right));
    if (framed) {
        ++left;
        --right;
    }
    while (right >= left && blank(char_at(cells, row, right)))
        --right;
    // Only framed text loses its leading blanks; elsewhere the indent is kept.
    while (framed && left <= right && blank(char_at(cells, row, left)))
        ++left;
    std::string out;
    for (int col = left; col <= right; ++col) {
        char utf8[4];
        const int n = cp437_to_utf8(char_at(cells, row, col), utf8);
        out.append(utf8, static_cast<size_t>(n));
    }
    return out;
}

void journal_touch(pc::Journal& j, int row) {
    j.touched |= row_bit(row);
}

void journal_line_end(pc::Journal& j, const text_info& w, const uint8_t* cells, int row) {
    write_touched(j, w, cells, row);
}

void journal_before_clear(pc::Journal& j, const text_info& w, const uint8_t* cells) {
    write_touched(j, w, cells, 0);
    // The held text belongs to a row about to be moved or blanked, so it must not be matched
    // later.
    if (pc::Journal::Window* win = innermost(j))
        win->held_row = 0;
}

void journal_window(pc::Journal& j, const text_info& w, const text_info& next,
                    const uint8_t* cells) {
    if (same_rect(w, next))
        return;
    // The first change also records the window being left, so that a return to it is found below.
    if (j.depth == 0) {
        j.windows[0] = pc::Journal::Window{w, 0, {}};
        j.depth = 1;
    }
    // The cursor's row may go on once this window is back: remember what of
    // it is written now.
    const int cursor_row = w.wintop + w.cury - 1;
    // Read before write_touched(), which clears the marks.
    const bool cursor_touched = (j.touched & row_bit(cursor_row)) != 0;
    std::string cursor_text = cursor_touched ? journal_row(w, cells, cursor_row) : std::string();
    write_touched(j, w, cells, 0);
    if (cursor_touched) {
        pc::Journal::Window* win = innermost(j);
        win->held_row = cursor_row;
        win->held = std::move(cursor_text);
    }
    // Starts below the current window. The window returned to keeps its held row; those above it
    // are dropped.
    for (int i = j.depth - 2; i >= 0; --i) {
        if (same_rect(j.windows[i].rect, next)) {
            j.depth = i + 1;  // back to a window that was open before
            return;
        }
    }
    // With the stack full, the new window replaces the innermost one.
    if (j.depth < pc::Journal::kMaxWindows)
        ++j.depth;
    j.windows[j.depth - 1] = pc::Journal::Window{next, 0, {}};
}

void journal_end(pc::Console& con, const uint8_t* cells) {
    // Writes the rows still marked, such as a last line without a line feed.
    if (con.journal.sink)
        write_touched(con.journal, con.info, cells, 0);
}

}  // namespace terminal
