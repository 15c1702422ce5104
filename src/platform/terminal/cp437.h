// Code page 437, the PC's character set, and its Unicode glyphs.
#pragma once

#include <cstdint>

namespace terminal {

// The glyph a PC text screen shows for the byte (control bytes as their
// graphic symbols, 0x00 as a blank).
char32_t cp437_to_unicode(uint8_t c);
// The byte that shows the glyph, or -1 when code page 437 has none.
int unicode_to_cp437(char32_t u);
// The key a character typed or pasted at the terminal gives: printable ASCII
// as itself, a glyph of 0x80 and above as its byte; -1 for anything else.
// The glyphs of the control codes and of 0x7F are no keys, so that a pasted
// arrow never reads as ESC, nor a note as Enter.
int cp437_key(char32_t u);
// UTF-8 encoding of a code point of the Basic Multilingual Plane into `out`
// (at least 3 bytes); returns the number of bytes.
int utf8_encode(char32_t u, char* out);
int cp437_to_utf8(uint8_t c, char* out);

}  // namespace terminal
