/*
 * Keeps the adapter's text buffer and cursor state, and lets host code reach the installed
 * machine's copy through free functions.
 */
#include "platform/pc/video.h"

#include <cstddef>

#include "platform/video.h"

namespace pc {

namespace {
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kLightGrey = 7;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
}  // namespace

Video::Video() {
    reset();
}

// mode_ is left alone, so a mode chosen with set_mode() outlasts a reset.
void Video::reset() {
    for (size_t i = 0; i < cells_.size(); i += 2) {
        cells_[i] = kBlank;
        cells_[i + 1] = kLightGrey;
    }
    cursor_start_ = 6;
    cursor_end_ = 7;
    cursor_row_ = 0;
    cursor_col_ = 0;
}

void Video::set_cursor_shape(uint8_t start, uint8_t end) {
    cursor_start_ = start;
    cursor_end_ = end;
}

// A position off the screen is ignored and the cursor stays where it was.
void Video::set_cursor_position(int row, int col) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols)
        return;
    cursor_row_ = row;
    cursor_col_ = col;
}

}  // namespace pc

uint8_t bios_video_mode() {
    return pc::video().mode();
}

// Both text segments give the same cells, whatever the mode byte says; other segments give null.
uint8_t* video_segment(uint16_t segment) {
    if (segment != pc::kColourSegment && segment != pc::kMonoSegment)
        return nullptr;
    return pc::video().cells();
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
    pc::video().set_cursor_shape(start_line, end_line);
}
