// The L command: the subdirectories of the current directory five to a line,
// then its files with their sizes three to a line, laid out for tab stops
// every 8 columns, with "Continue?" after every 20 or so lines.
#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/modem.h"
#include "files/directory.h"
#include "platform/dos.h"

namespace {

constexpr int16_t kPageLines = 20;
constexpr int16_t kLinesBeforeFiles = 17;
constexpr int kDirsPerLine = 5;
constexpr int kFilesPerLine = 3;
constexpr size_t kShortName = 8;
constexpr size_t kNameColumns = 12;

// The work text: the first line of the shared draft, cleared per line.
char* work_line() {
    char* line = message_draft.lines[kWorkText];
    zero_fill(kDraftLineSize, line);
    line[0] = '\t';
    return line;
}

void append(char* line, const char* text) {
    const size_t used = std::strlen(line);
    std::snprintf(line + used, kDraftLineSize - used, "%s", text);
}

// A listing line goes out and is counted; false when the caller answered N
// at the "Continue?" that a full page brings.
bool print_counted(char* line, int16_t* count, bool flush_first) {
    append(line, "\r\n");
    con_print(line);
    if (++*count <= kPageLines)
        return true;
    if (flush_first && call_state.local_call == 0 && call_state.port != nullptr)
        com_flush_input(call_state.port);
    if (con_ask_continue() == -1)
        return false;
    *count = 0;
    return true;
}

// Only plain directories count: an entry with any other attribute bit
// besides the directory bit is not listed among them.
bool listed_directory(const DosFindData& fd) {
    return fd.attrib == kAttrDirectory;
}

// Returns false when the listing is to end (nothing found, or N).
bool list_subdirectories(int16_t* count) {
    DosFindData fd{};
    if (dos_findfirst("*.*", &fd, kAttrDirectory) != 0)
        return false;
    bool done = false;
    while (!done) {
        char* line = work_line();
        int names = 0;
        for (;;) {
            if (listed_directory(fd)) {
                append(line, fd.name);
                if (++names < kDirsPerLine) {
                    append(line, "\t");
                    if (std::strlen(fd.name) < kShortName)
                        append(line, "\t");
                }
            }
            if (dos_findnext(&fd) != 0) {
                done = true;
                break;
            }
            if (names == kDirsPerLine)
                break;
        }
        if (!print_counted(line, count, false))
            return false;
    }
    return true;
}

void append_file(char* line, const DosFindData& fd) {
    append(line, fd.name);
    const size_t len = std::strlen(fd.name);
    if (len < kShortName) {
        append(line, "\t    ");
    } else {
        for (size_t i = len; i < kNameColumns; ++i)
            append(line, " ");
    }
    char size[16];
    std::snprintf(size, sizeof size, "  %ld%s", static_cast<long>(fd.size),
                  fd.size >= 0 && fd.size <= 9 ? " " : "");
    append(line, size);
}

void list_files(int16_t* count) {
    con_print("\n  Files : ");
    con_newlines(1, kNoBell);
    *count = static_cast<int16_t>(*count + 2);
    DosFindData fd{};
    if (dos_findfirst("*.*", &fd, 0) != 0) {
        con_newlines(2, kNoBell);
        return;
    }
    bool done = false;
    while (!done) {
        char* line = work_line();
        for (int entries = 1;; ++entries) {
            append_file(line, fd);
            if (entries < kFilesPerLine)
                append(line, "\t");
            if (dos_findnext(&fd) != 0) {
                done = true;
                break;
            }
            if (entries == kFilesPerLine)
                break;
        }
        if (!print_counted(line, count, true))
            return;
    }
}

}  // namespace

void cmd_list_directory() {
    int16_t count = 0;
    con_newlines(3, kNoBell);
    char heading[96];
    std::snprintf(heading, sizeof heading, "  Directory for %s\r\n\n", call_state.current_dir);
    con_print(heading);
    con_print("  Sub-Directories : ");
    con_newlines(1, kNoBell);

    bool go_on = list_subdirectories(&count);
    if (go_on && count > kLinesBeforeFiles) {
        go_on = con_ask_continue() != -1;
        count = 0;
    }
    if (go_on)
        list_files(&count);

    if (call_state.local_call == 0 && call_state.port != nullptr)
        com_flush_input(call_state.port);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPauseTimeoutMs);
}
