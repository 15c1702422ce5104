/*
 * Folds a to z by arithmetic and leaves other bytes alone; comparing folds both sides character by
 * character, so neither text changes.
 */
#include "config/letter_case.h"

char char_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char* str_upper(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        *p = char_upper(*p);
    return text;
}

int16_t str_equal_nocase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (char_upper(*a) != char_upper(*b))
            return 0;
    }
    return *a == *b ? 1 : 0;
}
