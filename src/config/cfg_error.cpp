/*
 * Formats a failure's reason into call_state.error_text, from which cfg_load prints it.
 */
#include "config/cfg_error.h"

#include <cstdarg>
#include <cstdio>

#include "config/tables.h"

void cfg_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(call_state.error_text, sizeof call_state.error_text, format, args);
    va_end(args);
}
