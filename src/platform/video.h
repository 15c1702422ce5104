// The colour text adapter as the program reaches it: the BIOS video mode
// byte, the text buffer of a real-mode segment and the BIOS cursor shape
// service.
#pragma once

#include <cstdint>

// The video mode byte of the BIOS data area (segment 0x0040, offset 0x49).
uint8_t bios_video_mode();
// The text buffer of a real-mode segment: 0xB800 (colour) and 0xB000
// (monochrome) both reach the one 4000-byte buffer; other segments give
// nullptr.
uint8_t* video_segment(uint16_t segment);
// BIOS video service interrupt 0x10, function 0x01: set the cursor shape
// from its start and end scan lines (bit 5 of start hides the cursor).
void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line);
