#include "logon/split_word.h"

#include "console/shared_text.h"

int16_t split_word(char* field, size_t capacity, const char* text, int16_t start) {
    if (capacity == 0)
        return 0;
    field[0] = '\0';
    int i = start < 0 ? 0 : start;
    // A start past the text's end finds no word.
    for (int k = 0; k < i; ++k) {
        if (text[k] == '\0')
            return 0;
    }
    while (text[i] != '\0' && !is_word_char(text[i]))
        ++i;
    if (text[i] == '\0')
        return 0;
    size_t n = 0;
    while (is_word_char(text[i])) {
        if (n + 1 < capacity)
            field[n++] = text[i];  // a longer word is cut at the field's capacity
        ++i;
    }
    field[n] = '\0';
    if (text[i] == '\0')
        return 0;
    while (text[i] != '\0' && !is_word_char(text[i]))
        ++i;
    return text[i] == '\0' ? 0 : static_cast<int16_t>(i);
}
