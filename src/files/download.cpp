// The D command: one file of the caller's current directory to the caller,
// by the built-in XModem engine or by an external protocol's batch file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "console/timer.h"
#include "files/transfer.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "xmodem/xmodem.h"

namespace {

constexpr int16_t kNameChars = 12;
constexpr int32_t kPromptTimeoutMs = 60000;
constexpr int kWorkText = 0;
constexpr int kLogLine = 3;

struct BuiltIn {
    int16_t block_size;
    const char* kind;
    const char* title;
};
constexpr BuiltIn kBuiltIns[2] = {
    {kXmShortBlock, "XModem", " XModem / XModem CRC Download "},
    {kXmLongBlock, "1K-XModem", " 1K-XModem Download "},
};

// 0 when the transfer went through.
int16_t send_built_in(const BuiltIn& how, const char* name, long size, DosFile* file) {
    char* work = message_draft.lines[kWorkText];
    const long blocks = size / how.block_size + (size % how.block_size > 0 ? 1 : 0);
    std::snprintf(work, kDraftLineSize, "\n\n\tReady to send %s : %ld bytes; %ld %s blocks\n", name,
                  size, blocks, how.kind);
    download_status_open(work);
    scr_window_title(2, how.title, scr_title_attr, 0);
    XmodemFile stream = xfer_file(file);
    const int16_t result = xm_send(how.block_size, &stream, com_put_call, com_get_wait,
                                   xfer_status_update, xfer_no_abort, xfer_drain_output);
    scr_window_close();
    return result;
}

void send_external(const ExternalProtocol* protocol, const char* name, long size) {
    char ready[kDraftLineSize] = {};
    std::snprintf(ready, sizeof ready, "\n\n\t\tReady to send %s (%ld bytes)\r\n", name, size);
    xfer_announce_external(protocol, protocol->download_batch, name, ready, "out", "via",
                           "Download");
    xfer_run_external(protocol->download_batch, name);
}

}  // namespace

void cmd_download() {
    char name[kNameChars + 1] = {};
    char* work = message_draft.lines[kWorkText];
    zero_fill(80, work);
    int16_t input = 0;
    if (std::strlen(call_state.response) > 2) {
        take_command_argument(call_state.response, name, 2, kNameChars);
    } else {
        con_newlines(2, 0);
        con_print("\t\tEnter Filename to Download : ");
        input = con_input(kNameChars, name, kEchoShow, kPromptTimeoutMs);
        con_newlines(1, 0);
    }
    if (input == -1 || transfer_services.rejected(name) != 0)
        return;

    DosFile* file = dos_fopen(name, "rb");
    if (file == nullptr) {
        con_newlines(2, 0);
        con_print("\t\tFile not found!");
        con_newlines(2, 0);
        if (call_state.expert_mode == 0)
            con_wait_enter(kPromptTimeoutMs);
        return;
    }
    if (xfer_refuse_protected(name, "\tSorry! Insufficient security to download this file.",
                              "Download") != 0) {
        dos_fclose(file);
        return;
    }
    long size = 0;
    if (dos_fseek(file, 0, SEEK_END) == 0)
        size = dos_ftell(file);
    dos_fseek(file, 0, SEEK_SET);

    protocol_menu();
    char answer[2] = {};
    if (con_input(1, answer, kEchoShow, kPromptTimeoutMs) == -1) {
        dos_fclose(file);
        com_flush_input(call_state.port);
        return;
    }
    str_upper(name);
    const int choice = answer[0] >= '0' && answer[0] <= '9' ? answer[0] - '0' : 0;
    if (choice < 1 || choice > 2 + host_config.protocol_count) {
        dos_fclose(file);
        com_flush_input(call_state.port);
        return;
    }

    char* log_line = message_draft.lines[kLogLine];
    if (choice <= 2) {
        const int16_t result = send_built_in(kBuiltIns[choice - 1], name, size, file);
        dos_fclose(file);
        con_newlines(1, 1);
        con_print(result == 0 ? "\tDownload Complete." : "\tDownload -- FAILED!! --");
        if (host_config.log_mode != 0) {
            std::snprintf(log_line, kDraftLineSize, "\tDownload of %s%s", name,
                          result == 0 ? " successful\n" : " failed\n");
            transfer_services.log(log_line);
        }
    } else {
        dos_fclose(file);
        const ExternalProtocol* protocol = host_config.protocols[choice - 3];
        send_external(protocol, name, size);
        if (host_config.log_mode != 0) {
            std::snprintf(log_line, kDraftLineSize, "\tDownload of %s using%s\n", name,
                          protocol->name);
            transfer_services.log(log_line);
        }
        delay_ms(1000);
    }
    con_newlines(1, 0);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    com_flush_input(call_state.port);
}
