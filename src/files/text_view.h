// Text files for the caller: the host's own texts and mail files from the
// home directory, and the T command for files of the current directory.
#pragma once

#include <cstdint>

// Mode 0 plain, 1 messages. 0 when shown (or stopped), -1 when it cannot be opened.
int16_t show_text_file(const char* name, int16_t mode);
// The T command, with the menu line still in the response buffer.
void cmd_type_file();
