// The line reader and the value forms of the configuration file.
#include <climits>
#include <cstring>

#include "config/cfg_error.h"
#include "config/cfg_load.h"
#include "platform/dos.h"
#include "platform/state_reset.h"

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

bool is_trailing_blank(char c) {
    return c == ' ' || c == '\t' || is_line_end(c);
}

// A column never lies past the line's terminator.
const char* at_column(const char* line, int16_t column) {
    size_t length = std::strlen(line);
    size_t col = column < 0 ? 0 : static_cast<size_t>(column);
    return line + (col < length ? col : length);
}

}  // namespace

CfgPlace cfg_place;
template struct ResetFresh<cfg_place>;

int16_t cfg_read_line(DosFile* file, char* line) {
    do {
        std::memset(line, 0, kCfgLineSize);
        if (dos_fgets(line, kCfgLineSize, file) == nullptr) {
            cfg_error("Fatal File Error!\n\n");
            return 1;
        }
        // A line too long for the buffer arrives in pieces; only its first piece is counted, so
        // cfg_place.line stays the line number in the file.
        if (!cfg_place.mid_line)
            ++cfg_place.line;
        size_t n = std::strlen(line);
        cfg_place.mid_line = n == 0 || line[n - 1] != '\n';
    } while (line[0] == '#');
    return 0;
}

void cfg_rest_of_line(char* dest, const char* line, int16_t column) {
    const char* from = at_column(line, column);
    size_t n = std::strlen(from);
    if (n > kCfgLineSize - 1)
        n = kCfgLineSize - 1;
    std::memcpy(dest, from, n);
    dest[n] = '\0';
}

// Works in place: the value, without its comment and trailing blanks, moves to the front of line.
// "INIT:ATZ  # x" with column 5 becomes "ATZ". The two ranges can overlap, hence memmove.
void cfg_string_value(char* line, int16_t column) {
    char* value = const_cast<char*>(at_column(line, column));
    if (char* comment = std::strchr(value, '#'))
        *comment = '\0';
    size_t n = std::strlen(value);
    while (n > 0 && is_trailing_blank(value[n - 1]))
        --n;
    std::memmove(line, value, n);
    line[n] = '\0';
}

// Returns the position after the separator, or -1 when the line ends, even if a last field was
// copied. In "BAUD:9600,LOCK" from 5 it copies 9600 and returns 10; from 10 it copies LOCK and
// returns -1. No terminator is written, so the caller must pass a zeroed field with room for
// max_length + 1.
int16_t cfg_next_field(int16_t position, const char* line, char* field, int16_t max_length,
                       int16_t mode) {
    if (position < 0)
        return -1;
    int16_t copied = 0;
    for (int16_t pos = position;; ++pos) {
        char c = line[pos];
        if (c == '#' || is_line_end(c) || c == '\0')
            return -1;
        if (c == ',' || (mode == 1 && c == ' '))
            return static_cast<int16_t>(pos + 1);
        // Characters beyond max_length are dropped, but the scan goes on to the separator so the
        // next field starts in the right place.
        if (copied < max_length)
            field[copied++] = c;
    }
}

int32_t cfg_number(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Held at one above INT32_MAX, so that long digit runs cannot overflow and a negative
        // number can still reach INT32_MIN: "-99999999999" ends as -2147483648, and without the
        // sign as 2147483647.
        if (value > INT32_MAX)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value < INT32_MIN ? INT32_MIN : value);
}
