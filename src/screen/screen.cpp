/*
 * Keeps a stack of up to ten text windows and writes text, fills and frames straight into the
 * adapter's text buffer. Those writes go through Writer, which takes screen coordinates and
 * neither obeys the text window nor moves the cursor. Opening a window saves the current window's
 * settings and cells before changing them; closing puts them back, last opened first. scr_init
 * picks the buffer segment from the BIOS mode and empties the stack.
 */
#include "screen/screen.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/conio.h"
#include "platform/state_reset.h"
#include "platform/video.h"

int16_t scr_text_attr = 7;
int16_t scr_frame_attr = 7;
int16_t scr_title_attr = 7;

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kBufferBytes = kRows * kCols * 2;
constexpr int kMaxWindows = 10;
constexpr uint8_t kMonoMode = 7;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint16_t kColourSegment = 0xB800;
constexpr int kBorderlessStyle = 11;

// Cursor shapes (start line, end line) for the BIOS cursor service.
constexpr uint8_t kCursorHiddenStart = 0x2F;
constexpr uint8_t kCursorHiddenEnd = 0x0F;
constexpr uint8_t kMonoCursorStart = 12;
constexpr uint8_t kMonoCursorEnd = 13;
constexpr uint8_t kColourCursorStart = 6;
constexpr uint8_t kColourCursorEnd = 7;

// Frame characters: top-left, top, top-right, left, right, bottom-left,
// bottom, bottom-right.
constexpr uint8_t kFrames[12][8] = {
    {0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC},  // double line
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // blank, frame attribute
    {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9},  // single line
    {0xD5, 0xCD, 0xB8, 0xB3, 0xB3, 0xD4, 0xCD, 0xBE},  // double across, single down
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // full blocks
    {0xDB, 0xDF, 0xDB, 0xDB, 0xDB, 0xDB, 0xDC, 0xDB},  // blocks, half-blocks across
    {0xDB, 0xDF, 0xDB, 0xDD, 0xDE, 0xDB, 0xDC, 0xDB},  // half-blocks all round
    {0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0},  // light shade
    {0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1, 0xB1},  // medium shade
    {0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2, 0xB2},  // dark shade
    {0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A},  // asterisks
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // borderless, fill attribute
};
enum FramePart { kTopLeft, kTop, kTopRight, kLeft, kRight, kBottomLeft, kBottom, kBottomRight };

struct WindowEntry {
    text_info saved{};
    std::unique_ptr<uint8_t[]> cells;  // kBufferBytes while the window is open
};

uint8_t video_mode = 3;
uint16_t video_seg = kColourSegment;
int depth = -1;
WindowEntry stack[kMaxWindows];

// The write position: a byte offset into the text buffer. Writing stops at
// the end of the buffer, so a text that runs past the last cell is cut.
struct Writer {
    uint8_t* buffer = nullptr;
    int pos = 0;

    // Coordinates start at 1 and each cell takes two bytes, character then attribute: row 2,
    // column 3 starts at 160 + 4 = 164. A start outside the screen leaves pos at 0, the top-left
    // cell.
    Writer(int row, int col) : buffer(video_segment(video_seg)) {
        if (row >= 1 && row <= kRows && col >= 1 && col <= kCols)
            pos = (row - 1) * kCols * 2 + (col - 1) * 2;
    }
    // Nothing stops at column 80, so a long text runs on into the next row. A null buffer swallows
    // the write.
    void put(uint8_t byte) {
        if (buffer != nullptr && pos < kBufferBytes)
            buffer[pos++] = byte;
    }
    void cell(uint8_t ch, uint8_t attr) {
        put(ch);
        put(attr);
    }
};

void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
    Writer(row, col).cell(ch, attr);
}

void draw_frame(int row, int col, int height, int width, int16_t fill_attr, int16_t frame_attr,
                int16_t style) {
    // Style 11 has the same blanks as style 1 and differs just here, by taking the fill attribute
    // for its frame.
    if (style == kBorderlessStyle)
        frame_attr = fill_attr;
    // An unknown style becomes style 0, the double line, so the table index stays in range.
    if (style < 0 || style > kBorderlessStyle)
        style = 0;
    const uint8_t* f = kFrames[style];
    const auto fa = static_cast<uint8_t>(frame_attr);
    const int bottom = row + height - 1;
    const int right = col + width - 1;

    put_cell(row, col, f[kTopLeft], fa);
    for (int c = col + 1; c <= right - 1; ++c)
        put_cell(row, c, f[kTop], fa);
    put_cell(row, right, f[kTopRight], fa);
    for (int r = row + 1; r <= bottom - 1; ++r) {
        put_cell(r, col, f[kLeft], fa);
        put_cell(r, right, f[kRight], fa);
    }
    put_cell(bottom, col, f[kBottomLeft], fa);
    for (int c = col + 1; c <= right - 1; ++c)
        put_cell(bottom, c, f[kBottom], fa);
    put_cell(bottom, right, f[kBottomRight], fa);

    for (int r = row + 1; r <= bottom - 1; ++r)
        for (int c = col + 1; c <= right - 1; ++c)
            put_cell(r, c, ' ', static_cast<uint8_t>(fill_attr));
}

}  // namespace

template struct ResetWith<scr_reset, stack, depth, video_mode, video_seg, scr_text_attr,
                          scr_frame_attr, scr_title_attr>;

// Forgets open windows without restoring what they covered. The three shared attributes keep their
// values, unlike in scr_reset.
void scr_init() {
    video_mode = bios_video_mode();
    video_seg = video_mode == kMonoMode ? kMonoSegment : kColourSegment;
    for (WindowEntry& e : stack)
        e.cells.reset();
    depth = -1;
}

void scr_reset() {
    for (WindowEntry& e : stack)
        e = WindowEntry{};
    depth = -1;
    video_mode = 3;
    video_seg = kColourSegment;
    scr_text_attr = scr_frame_attr = scr_title_attr = 7;
}

// The background lands above the low four bits: foreground 14 on background 1 gives 14 + 16 = 30,
// or 0x1E.
int16_t scr_attr(int16_t foreground, int16_t background) {
    return static_cast<int16_t>(foreground + 16 * background);
}

void scr_write_at(int16_t row, int16_t col, int16_t attr, const char* text) {
    const size_t len = std::strlen(text);
    Writer w(row, col);
    for (size_t i = 0; i < len; ++i)
        w.cell(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(attr));
}

void scr_center(int16_t row, int16_t first_col, int16_t last_col, int16_t attr, const char* text) {
    const int len = static_cast<int>(std::strlen(text));
    const int width = last_col - first_col + 1;
    // Integer division puts an odd spare cell on the right: 11 characters across columns 1 to 80
    // start at 1 + 34 = 35.
    const int start = first_col + (width - len) / 2;
    Writer w(row, start);
    for (int i = 0; i < len; ++i)
        w.cell(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(attr));
}

void scr_fill(int16_t row, int16_t col, int16_t rows, int16_t cols, int16_t attr, char ch) {
    for (int i = 0; i < rows; ++i) {
        Writer w(row + i, col);
        for (int j = 0; j < cols; ++j)
            w.cell(static_cast<uint8_t>(ch), static_cast<uint8_t>(attr));
    }
}

// Modes other than 0 and 1 leave the cursor as it is. Monochrome has its own scan lines because
// its character cell is taller.
void scr_cursor(int16_t mode) {
    if (mode == 0) {
        bios_set_cursor_shape(kCursorHiddenStart, kCursorHiddenEnd);
    } else if (mode == 1) {
        if (video_mode == kMonoMode) {
            bios_set_cursor_shape(kMonoCursorStart, kMonoCursorEnd);
        } else {
            bios_set_cursor_shape(kColourCursorStart, kColourCursorEnd);
        }
    }
}

void scr_goto(int16_t row, int16_t col) {
    gotoxy(col, row);
}

void scr_window_open(int16_t row, int16_t col, int16_t height, int16_t width, int16_t fill_attr,
                     int16_t frame_attr, int16_t style) {
    // With ten windows open the call neither saves nor draws, and depth goes back to name the top
    // window.
    if (++depth >= kMaxWindows) {
        --depth;
        return;
    }
    WindowEntry& e = stack[depth];
    // Must come before window, which replaces these settings. The saved cells cover the current
    // window's rectangle, not the new one's; the buffer holds a whole screen, so any rectangle on
    // it fits.
    gettextinfo(&e.saved);
    e.cells.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (e.cells == nullptr) {
        --depth;
        return;
    }
    gettext(e.saved.winleft, e.saved.wintop, e.saved.winright, e.saved.winbottom, e.cells.get());
    // Limits are inclusive: row 5, column 10, height 3 and width 20 give columns 10 to 29 and rows
    // 5 to 7. The frame occupies the window's own edge cells.
    window(col, row, col + width - 1, row + height - 1);
    draw_frame(row, col, height, width, fill_attr, frame_attr, style);
}

void scr_window_close() {
    if (depth < 0)
        return;
    WindowEntry& e = stack[depth];
    const text_info& s = e.saved;
    // window moves the cursor to the window's top-left corner, and curx and cury count from that
    // corner, so gotoxy has to come after it.
    window(s.winleft, s.wintop, s.winright, s.winbottom);
    textattr(s.attribute);
    puttext(s.winleft, s.wintop, s.winright, s.winbottom, e.cells.get());
    e.cells.reset();
    gotoxy(s.curx, s.cury);
    --depth;
}

// The title overwrites cells of the window's top or bottom row, where the frame is. A placement
// outside 0 to 2 writes nothing.
void scr_window_title(int16_t placement, const char* text, int16_t attr, int16_t bottom) {
    text_info w;
    gettextinfo(&w);
    const int16_t row = bottom != 0 ? w.winbottom : w.wintop;
    if (placement == 0) {
        scr_write_at(row, w.winleft, attr, text);
    } else if (placement == 1) {
        // Right-aligned, ending on the window's right column.
        const int len = static_cast<int>(std::strlen(text));
        scr_write_at(row, static_cast<int16_t>(w.winright - len + 1), attr, text);
    } else if (placement == 2) {
        scr_center(row, w.winleft, w.winright, attr, text);
    }
}

int scr_window_depth() {
    return depth + 1;
}
