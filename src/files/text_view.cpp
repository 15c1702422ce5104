#include "files/text_view.h"

#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/field_input.h"
#include "files/transfer_name.h"
#include "platform/dos.h"

namespace {

constexpr int16_t kPageLines = 20;
// Where a screen line of the caller's terminal ends, for the T command's count.
constexpr size_t kScreenWidth = 82;
constexpr int16_t kTypedNameMax = 40;
constexpr int16_t kPromptNameMax = 12;
// The longest home directory, a backslash, an 8.3 name and the NUL.
constexpr size_t kPathSize = 62 + 1 + 12 + 1;

// The line in the response buffer with its line end cut off, "\r\n" added,
// sent to both screens. Returns the length of what was printed.
size_t print_file_line() {
    char* line = call_state.response;
    strip_line_ends(static_cast<int16_t>(std::strlen(line)), line);
    // Up to 255 characters, the line end and the NUL.
    char shown[kResponseSize + 2];
    const int n = std::snprintf(shown, sizeof shown, "%s\r\n", line);
    con_print(shown);
    return static_cast<size_t>(n);
}

bool read_line(DosFile* file) {
    call_state.response[0] = '\0';
    return dos_fgets(call_state.response, kResponseSize, file) != nullptr;
}

// Plain mode: every line, with the Enter prompt after each 21.
void show_plain(DosFile* file) {
    int16_t count = 0;
    while (read_line(file)) {
        print_file_line();
        if (++count > kPageLines) {
            con_wait_enter(kPauseTimeoutMs);
            count = 0;
        }
    }
}

// Message mode: a line beginning with a dot ends a message and is not shown;
// the caller is asked before each further message.
void show_messages(DosFile* file) {
    con_newlines(4, kNoBell);
    int16_t count = 0;
    bool more = read_line(file);
    while (more) {
        if (call_state.response[0] == '.') {
            con_newlines(1, kNoBell);
            if (!read_line(file))
                break;
            const bool stop = con_ask_continue() == -1;
            count = 0;
            con_newlines(4, kNoBell);
            if (stop)
                break;
            continue;
        }
        print_file_line();
        if (++count > kPageLines) {
            con_wait_enter(kPauseTimeoutMs);
            count = 0;
        }
        more = read_line(file);
    }
}

}  // namespace

int16_t show_text_file(const char* name, int16_t mode) {
    char path[kPathSize];
    if (home_path(path, sizeof path, name) != 0)
        return -1;
    DosFile* file = dos_fopen(path, "r");
    if (file == nullptr)
        return -1;
    con_newlines(1, kNoBell);
    if (mode == 1)
        show_messages(file);
    else
        show_plain(file);
    dos_fclose(file);
    call_state.response[0] = '\0';
    return 0;
}

void cmd_type_file() {
    char name[kTypedNameMax + 1];
    zero_fill(sizeof name, name);
    bool timed_out = false;
    if (std::strlen(call_state.response) > 2) {
        take_command_argument(call_state.response, name, 2, kTypedNameMax);
    } else {
        if (call_state.expert_mode == 0) {
            con_print("\r\n\r\n");
            con_print("       Enter the name of the file to be displayed. The output will be\r\n");
            con_print("       paused every 21 lines. Attempting to view binary files (.EXE,\r\n");
            con_print("       .COM, .ZIP, etc.) will produce VERY unpredictable results!\r\n\r\n");
        } else {
            con_newlines(1, kNoBell);
        }
        con_print("                Enter Filename : ");
        if (call_state.local_call != 0)
            local_field_input(kPromptNameMax, name);
        else
            timed_out = con_input(kPromptNameMax, name, kEchoShow, kPromptTimeoutMs) == -1;
    }
    if (timed_out || check_transfer_name(name) != 0) {
        call_state.response[0] = '\0';
        return;
    }

    DosFile* file = host_file_protected(name) != 0 ? nullptr : dos_fopen(name, "r");
    if (file == nullptr) {
        con_newlines(2, kNoBell);
        char text[96];
        std::snprintf(text, sizeof text, "\t\t%cERROR!! %s%s", 7, name, " not found!!\r\n");
        con_print(text);
    } else {
        con_newlines(4, kNoBell);
        int16_t count = 0;
        while (read_line(file)) {
            const size_t printed = print_file_line();
            const size_t screen_lines = printed <= kScreenWidth ? 1 : printed / kScreenWidth + 1;
            count = static_cast<int16_t>(count + static_cast<int16_t>(screen_lines));
            if (count > kPageLines) {
                if (con_ask_continue() == -1)
                    break;
                count = 0;
            }
        }
        dos_fclose(file);
    }
    con_newlines(2, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
    call_state.response[0] = '\0';
}
