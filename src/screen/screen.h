// The local screen toolkit: direct writes into the text buffer (centred
// status lines, filled rectangles), the hardware cursor, and a stack of up to
// ten framed pop-up windows that save and restore what they cover. Drawing
// uses absolute coordinates (row, column from 1); scr_goto alone works in the
// current text window.
#pragma once

#include <cstdint>

// Host screen attributes, set once at start-up.
extern int16_t scr_text_attr;
extern int16_t scr_frame_attr;
extern int16_t scr_title_attr;

void scr_init();
// Forgets the pop-up windows and the host attributes without touching the
// screen: the toolkit as before scr_init (a new machine starts so).
void scr_reset();
int16_t scr_attr(int16_t foreground, int16_t background);
void scr_center(int16_t row, int16_t first_col, int16_t last_col, int16_t attr, const char* text);
void scr_write_at(int16_t row, int16_t col, int16_t attr, const char* text);
void scr_fill(int16_t row, int16_t col, int16_t rows, int16_t cols, int16_t attr, char ch);
void scr_cursor(int16_t mode);
void scr_goto(int16_t row, int16_t col);
void scr_window_open(int16_t row, int16_t col, int16_t height, int16_t width, int16_t fill_attr,
                     int16_t frame_attr, int16_t style);
void scr_window_close();
void scr_window_title(int16_t placement, const char* text, int16_t attr, int16_t bottom);

// Number of open pop-up windows (0..10).
int scr_window_depth();
