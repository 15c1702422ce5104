/*
 * Writes text into the video cells through a window with its own cursor and attribute, and reads
 * keys from the machine. Printing calls go through write_bytes(), which passes bytes to teletype()
 * and on to store() and line_feed(), then places the hardware cursor and hands over the echo text.
 * Window and cursor live in the Console's text_info, 1-based, the cursor counted from the window's
 * corner. With a journal sink set, the journal is told before a scroll, a clear or a window change
 * loses text.
 */
#include "platform/conio.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/pc/machine.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/journal.h"

namespace {

constexpr int kTabWidth = 8;
constexpr uint8_t kBlank = ' ';
constexpr int kRowBytes = pc::Video::kCols * 2;

struct Output {
    text_info& w;
    uint8_t* cells;
    std::string echo;
    bool echoing;
    pc::Journal* journal;  // null without one
};

// Null when no sink is set, so callers test one pointer to skip the journal work.
pc::Journal* journal_of(pc::Console& con) {
    return con.journal.sink ? &con.journal : nullptr;
}

int cursor_row(const text_info& w) {
    return w.wintop + w.cury - 1;
}

int win_width(const text_info& w) {
    return w.winright - w.winleft + 1;
}
int win_height(const text_info& w) {
    return w.winbottom - w.wintop + 1;
}

uint8_t* cell_at(uint8_t* cells, int row, int col) {
    return cells + (row - 1) * kRowBytes + (col - 1) * 2;
}

// The hardware cursor follows the console cursor.
void sync_cursor(const text_info& w) {
    // Two 1-based values are added for a 0-based result, hence the 2: wintop 5 and cury 3 give row
    // 6.
    pc::video().set_cursor_position(w.wintop + w.cury - 2, w.winleft + w.curx - 2);
}

void blank_row(uint8_t* cells, int row, int left, int right, uint8_t attr) {
    for (int col = left; col <= right; ++col) {
        uint8_t* p = cell_at(cells, row, col);
        p[0] = kBlank;
        p[1] = attr;
    }
}

// Moves the window's columns only. Rows are copied from the top down, so that a row is read before
// it is overwritten; a window one row high is just blanked.
void scroll_up(Output& o) {
    const text_info& w = o.w;
    // line_feed() has already written the touched rows, so what this call still does is drop the
    // held row, whose text is about to move.
    if (o.journal != nullptr)
        terminal::journal_before_clear(*o.journal, w, o.cells);
    const int bytes = win_width(w) * 2;
    for (int row = w.wintop; row < w.winbottom; ++row)
        std::memmove(cell_at(o.cells, row, w.winleft), cell_at(o.cells, row + 1, w.winleft),
                     static_cast<size_t>(bytes));
    blank_row(o.cells, w.winbottom, w.winleft, w.winright, w.attribute);
}

void line_feed(Output& o) {
    if (o.journal != nullptr)
        terminal::journal_line_end(*o.journal, o.w, o.cells, cursor_row(o.w));
    if (o.w.cury < win_height(o.w)) {
        ++o.w.cury;
    } else {
        scroll_up(o);
    }
}

void store(Output& o, uint8_t c) {
    uint8_t* p = cell_at(o.cells, cursor_row(o.w), o.w.winleft + o.w.curx - 1);
    p[0] = c;
    p[1] = o.w.attribute;
    if (o.journal != nullptr)
        terminal::journal_touch(*o.journal, cursor_row(o.w));
    // The wrap comes as soon as the last column is filled, not with the next character, so filling
    // the window's bottom-right cell scrolls it.
    if (++o.w.curx > win_width(o.w)) {
        o.w.curx = 1;
        line_feed(o);
    }
}

void echo_char(Output& o, uint8_t c) {
    if (!o.echoing)
        return;
    char utf8[4];
    int n = terminal::cp437_to_utf8(c, utf8);
    o.echo.append(utf8, static_cast<size_t>(n));
}

void teletype(Output& o, uint8_t c) {
    switch (c) {
        case '\r':
            o.w.curx = 1;
            return;
        case '\n':
            o.w.curx = 1;
            line_feed(o);
            // A wrap in store() calls line_feed() without this step, so the echo keeps a wrapped
            // line whole.
            if (o.echoing)
                o.echo.push_back('\n');
            return;
        case '\b':
            if (o.w.curx > 1)
                --o.w.curx;
            return;
        case '\a':
            ++pc::console().bells;
            return;
        case '\t': {
            // Spaces up to the next tab stop; a wrap lands on a stop itself.
            int row = o.w.cury;
            // From column 3 this fills 3 to 8 and stops at 9; starting on a stop it moves on a
            // full 8 columns, unless the line wraps first.
            do {
                store(o, kBlank);
            } while (o.w.cury == row && (o.w.curx - 1) % kTabWidth != 0);
            if (o.echoing)
                o.echo.push_back('\t');
            return;
        }
        default:
            store(o, c);
            echo_char(o, c);
            return;
    }
}

void write_bytes(const char* s, size_t n) {
    pc::Console& con = pc::console();
    Output o{con.info, pc::video().cells(), {}, static_cast<bool>(con.echo), journal_of(con)};
    for (size_t i = 0; i < n; ++i)
        teletype(o, static_cast<uint8_t>(s[i]));
    sync_cursor(con.info);
    if (o.echoing && !o.echo.empty())
        con.echo(o.echo);
}

bool valid_rect(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= pc::Video::kCols && bottom <= pc::Video::kRows &&
           left <= right && top <= bottom;
}

}  // namespace

void window(int left, int top, int right, int bottom) {
    if (!valid_rect(left, top, right, bottom))
        return;
    pc::Console& con = pc::console();
    text_info& w = con.info;
    // The journal needs the old rectangle and the cells as they are, so it is told before w
    // changes.
    if (pc::Journal* j = journal_of(con)) {
        text_info next = w;
        next.winleft = static_cast<uint8_t>(left);
        next.wintop = static_cast<uint8_t>(top);
        next.winright = static_cast<uint8_t>(right);
        next.winbottom = static_cast<uint8_t>(bottom);
        terminal::journal_window(*j, w, next, pc::video().cells());
    }
    w.winleft = static_cast<uint8_t>(left);
    w.wintop = static_cast<uint8_t>(top);
    w.winright = static_cast<uint8_t>(right);
    w.winbottom = static_cast<uint8_t>(bottom);
    w.curx = 1;
    w.cury = 1;
    sync_cursor(w);
}

void textattr(int attribute) {
    pc::console().info.attribute = static_cast<uint8_t>(attribute);
}

void textcolor(int color) {
    text_info& w = pc::console().info;
    // Bits 4 to 6, the background, stay; bit 7 comes from color, so a colour without 0x80 clears
    // it. Attribute 0x1E with color 4 becomes 0x14.
    w.attribute = static_cast<uint8_t>((w.attribute & 0x70) | (color & 0x8F));
}

void textbackground(int color) {
    text_info& w = pc::console().info;
    w.attribute = static_cast<uint8_t>((w.attribute & 0x8F) | ((color & 0x07) << 4));
}

void normvideo() {
    text_info& w = pc::console().info;
    w.attribute = w.normattr;
}

void gettextinfo(text_info* r) {
    *r = pc::console().info;
}

void gotoxy(int x, int y) {
    text_info& w = pc::console().info;
    if (x < 1 || y < 1 || x > win_width(w) || y > win_height(w))
        return;
    w.curx = static_cast<uint8_t>(x);
    w.cury = static_cast<uint8_t>(y);
    sync_cursor(w);
}

int wherex() {
    return pc::console().info.curx;
}

int wherey() {
    return pc::console().info.cury;
}

void clrscr() {
    pc::Console& con = pc::console();
    text_info& w = con.info;
    uint8_t* cells = pc::video().cells();
    // Must come before the blanking, which destroys rows not yet written to the journal.
    if (pc::Journal* j = journal_of(con))
        terminal::journal_before_clear(*j, w, cells);
    for (int row = w.wintop; row <= w.winbottom; ++row)
        blank_row(cells, row, w.winleft, w.winright, w.attribute);
    w.curx = 1;
    w.cury = 1;
    sync_cursor(w);
}

void clreol() {
    text_info& w = pc::console().info;
    blank_row(pc::video().cells(), w.wintop + w.cury - 1, w.winleft + w.curx - 1, w.winright,
              w.attribute);
}

int putch(int c) {
    char b = static_cast<char>(c);
    write_bytes(&b, 1);
    return c;
}

int cputs(const char* s) {
    size_t n = std::strlen(s);
    write_bytes(s, n);
    // An empty string has no last byte to return, so it gives 0.
    return n == 0 ? 0 : static_cast<uint8_t>(s[n - 1]);
}

void cwrite(const char* s, int n) {
    if (n > 0)
        write_bytes(s, static_cast<size_t>(n));
}

int vcprintf(const char* format, va_list ap) {
    char small[512];
    va_list again;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // n leaves out the terminator: 511 characters still fit, while 512 take the second pass with a
    // buffer of 513.
    if (static_cast<size_t>(n) < sizeof small) {
        write_bytes(small, static_cast<size_t>(n));
    } else {
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        write_bytes(big.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return n;
}

int cprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vcprintf(format, ap);
    va_end(ap);
    return n;
}

// Takes screen coordinates, not window ones. Rows are packed in dest without gaps: 10 columns by 2
// rows need 40 bytes.
int gettext(int left, int top, int right, int bottom, void* dest) {
    if (!valid_rect(left, top, right, bottom))
        return 0;
    const uint8_t* cells = pc::video().cells();
    auto* out = static_cast<uint8_t*>(dest);
    const int bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; ++row, out += bytes)
        std::memcpy(out, cells + (row - 1) * kRowBytes + (left - 1) * 2,
                    static_cast<size_t>(bytes));
    return 1;
}

// Copies cells straight in: neither the echo nor the journal hears of them, and the cursor stays.
int puttext(int left, int top, int right, int bottom, const void* source) {
    if (!valid_rect(left, top, right, bottom))
        return 0;
    uint8_t* cells = pc::video().cells();
    const auto* in = static_cast<const uint8_t*>(source);
    const int bytes = (right - left + 1) * 2;
    for (int row = top; row <= bottom; ++row, in += bytes)
        std::memcpy(cells + (row - 1) * kRowBytes + (left - 1) * 2, in, static_cast<size_t>(bytes));
    return 1;
}

int kbhit() {
    pc::Machine& m = pc::current();
    // Services the machine first, so a loop that only polls kbhit() still lets it run.
    m.service();
    return m.keyboard().has_key() ? 1 : 0;
}

int getkey() {
    pc::Machine& m = pc::current();
    pc::Keyboard& kb = m.keyboard();
    m.service();
    // Idling keeps the machine going during the wait; take() is reached only once a key is there.
    while (!kb.has_key())
        m.cpu_idle();
    m.note_activity();
    return kb.take();
}
