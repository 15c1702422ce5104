// The PC's colour text adapter in mode 3: an 80x25 text buffer of
// (character, attribute) cells, the BIOS data area's video mode byte and the
// hardware cursor (shape and position). Host code reaches the buffer (through
// platform/video.h) as the bytes of a real-mode segment and sets the cursor
// shape as the BIOS video service does.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

class Video {
  public:
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;
    static constexpr int kBytes = kRows * kCols * 2;  // 4000
    static constexpr uint8_t kMode = 3;               // 80x25 colour text
    // Cursor start line bit 5 switches the hardware cursor off.
    static constexpr uint8_t kCursorOffBit = 0x20;

    Video();
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    // Cell (row, col), 0-based, is at byte row * 160 + col * 2.
    uint8_t* cells() { return cells_.data(); }
    const uint8_t* cells() const { return cells_.data(); }
    uint8_t mode() const { return mode_; }
    // The mode byte another adapter would report (7 on a monochrome one);
    // the cells stay the one 80x25 text buffer.
    void set_mode(uint8_t mode) { mode_ = mode; }

    // Cursor shape as the BIOS keeps it (scan lines; mode 3 default 6..7).
    uint8_t cursor_start() const { return cursor_start_; }
    uint8_t cursor_end() const { return cursor_end_; }
    void set_cursor_shape(uint8_t start, uint8_t end);
    bool cursor_visible() const { return (cursor_start_ & kCursorOffBit) == 0; }

    // Hardware cursor position, 0-based absolute screen coordinates.
    int cursor_row() const { return cursor_row_; }
    int cursor_col() const { return cursor_col_; }
    void set_cursor_position(int row, int col);

    // Blank screen (spaces in attribute 7), cursor at the top-left, shown.
    void reset();

  private:
    std::array<uint8_t, kBytes> cells_{};
    uint8_t mode_ = kMode;
    uint8_t cursor_start_ = 6;
    uint8_t cursor_end_ = 7;
    int cursor_row_ = 0;
    int cursor_col_ = 0;
};

// The Video of the installed machine.
Video& video();

}  // namespace pc
