// The headless journal's lines (the state is Journal, platform/pc/console.h):
// console output reports what it writes, wraps, clears and which text
// window it uses, and each screen row is written as a line once it is done.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pc/console.h"

namespace terminal {

// Console output wrote on screen row `row`.
void journal_touch(pc::Journal& j, int row);
// A line end or a wrap on screen row `row` of window `w`: that row and the
// window's other touched rows are written, top to bottom.
void journal_line_end(pc::Journal& j, const text_info& w, const uint8_t* cells, int row);
// Window `w` is about to be cleared or scrolled: its touched rows are
// written and a held row is forgotten.
void journal_before_clear(pc::Journal& j, const text_info& w, const uint8_t* cells);
// The text window changes from `w` to `next`. The touched rows of `w` are
// written; a window that was open before `next` was is taken as closed.
void journal_window(pc::Journal& j, const text_info& w, const text_info& next,
                    const uint8_t* cells);
// The end of the run: the touched rows are written.
void journal_end(pc::Console& con, const uint8_t* cells);
// Screen row `row` of window `w` as the journal writes it: UTF-8, trailing
// blanks cut; a row framed at both window edges loses its frame and the
// blanks inside it.
std::string journal_row(const text_info& w, const uint8_t* cells, int row);

}  // namespace terminal
