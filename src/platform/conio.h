// The console library the program was written against: a text window on the
// 80x25 screen with its attribute and cursor, console output with teletype
// rules, copying screen cells out and back, and the keyboard. Coordinates are
// 1-based; gotoxy/wherex/wherey are relative to the text window, window() and
// gettext/puttext are absolute. The key functions are named so that they do
// not clash with the curses library's exported symbols (no getch here).
#pragma once

#include <cstdarg>
#include <cstdint>

// The state that gettextinfo() reports.
struct text_info {
    uint8_t winleft = 1;
    uint8_t wintop = 1;
    uint8_t winright = 80;
    uint8_t winbottom = 25;
    uint8_t attribute = 7;  // current text attribute
    uint8_t normattr = 7;   // attribute at start-up
    uint8_t currmode = 3;
    uint8_t screenheight = 25;
    uint8_t screenwidth = 80;
    uint8_t curx = 1;  // cursor column inside the window
    uint8_t cury = 1;  // cursor row inside the window
};

// Text window (absolute coordinates); an invalid rectangle is ignored. The
// cursor goes to the window's top-left cell.
void window(int left, int top, int right, int bottom);
void textattr(int attribute);
void textcolor(int color);       // low four bits of the attribute
void textbackground(int color);  // bits 4..6 of the attribute
void normvideo();                // back to the start-up attribute
void gettextinfo(text_info* r);

// Cursor inside the text window (x = column, y = row, from 1). A position
// outside the window is ignored.
void gotoxy(int x, int y);
int wherex();
int wherey();

// Blank the whole window / the rest of the cursor's row in the current
// attribute; clrscr puts the cursor at the window's top-left.
void clrscr();
void clreol();

// Console output at the cursor in the current attribute, teletype rules:
// CR to column 1, LF to column 1 of the next row (line ends are LF, as in a
// text-mode standard output), BS one column left (not past the window's left
// edge), BEL sounds and prints nothing, TAB to the next multiple of 8
// columns, wrap at the window's right edge and scroll the window up at its
// bottom.
int putch(int c);                     // returns c
int cputs(const char* s);             // returns the last character
int cprintf(const char* format, ...)  // returns characters written
    __attribute__((format(printf, 1, 2)));
int vcprintf(const char* format, va_list ap) __attribute__((format(printf, 1, 0)));
// Writes `n` bytes (NULs included) as console output.
void cwrite(const char* s, int n);

// Copy the cells of an absolute rectangle to / from memory, row by row,
// (character, attribute) per cell. 1 on success, 0 when the rectangle is not
// on the screen (nothing copied).
int gettext(int left, int top, int right, int bottom, void* dest);
int puttext(int left, int top, int right, int bottom, const void* source);

// Keyboard. Both service the machine first. kbhit(): nonzero when a key is
// waiting. getkey(): the next key byte, waiting for one; an extended key
// gives 0 and then its scan code on the following call (F1 = 0, 59).
int kbhit();
int getkey();
