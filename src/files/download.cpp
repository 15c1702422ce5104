// The D command: one file of the caller's current directory to the caller,
// by the built-in XModem engine or by an external protocol's batch file.
#include <cstdio>

#include "config/tables.h"
#include "console/console.h"
#include "console/dialogue.h"
#include "console/modem.h"
#include "console/shared_text.h"
#include "files/transfer.h"
#include "files/transfer_common.h"
#include "platform/dos.h"
#include "screen/screen.h"
#include "xmodem/xmodem.h"

namespace {

constexpr TransferWay kDownload = {
    "Download",
    "\t\tEnter Filename to Download : ",
    "\tSorry! Insufficient security to download this file.",
    "\tDownload Complete.",
    "\tDownload -- FAILED!! --",
    "out",
    "via",
};

struct BuiltIn {
    int16_t block_size;
    const char* kind;
    const char* title;
};
// Indexed by the protocol choice minus one: choice 1 takes the short block, choice 2 the long one.
constexpr BuiltIn kBuiltIns[2] = {
    {kXmShortBlock, "XModem", " XModem / XModem CRC Download "},
    {kXmLongBlock, "1K-XModem", " 1K-XModem Download "},
};

// The size of the open file; it is read from the start again afterwards.
long file_size(DosFile* file) {
    // A failed seek to the end leaves the size at 0; the rewind is attempted either way, because
    // the same open file is sent afterwards.
    long size = 0;
    if (dos_fseek(file, 0, SEEK_END) == 0)
        size = dos_ftell(file);
    dos_fseek(file, 0, SEEK_SET);
    return size;
}

// 0 when the transfer went through.
int16_t send_built_in(const BuiltIn& how, const char* name, long size, DosFile* file) {
    char* work = message_draft.lines[kWorkText];
    // A partial last block counts as a whole one: 300 bytes in 128-byte blocks give 2 + 1 = 3.
    const long blocks = size / how.block_size + (size % how.block_size > 0 ? 1 : 0);
    std::snprintf(work, kDraftLineSize, "\n\n\tReady to send %s : %ld bytes; %ld %s blocks\n", name,
                  size, blocks, how.kind);
    download_status_open(work);
    scr_window_title(2, how.title, scr_title_attr, 0);
    XmodemFile stream = xfer_file(file);
    // The result is held until the status window is closed, so the window goes away after a failed
    // transfer too.
    const int16_t result = xm_send(how.block_size, &stream, com_put_call, com_get_wait,
                                   xfer_status_update, xfer_no_abort, xfer_drain_output);
    scr_window_close();
    return result;
}

void send_external(const ExternalProtocol* protocol, const char* name, long size) {
    char ready[kDraftLineSize] = {};
    std::snprintf(ready, sizeof ready, "\n\n\t\tReady to send %s (%ld bytes)\r\n", name, size);
    xfer_announce_external(kDownload, protocol, protocol->download_batch, name, ready);
    xfer_run_external(protocol->download_batch, name);
}

}  // namespace

void cmd_download() {
    char name[kTransferNameChars + 1] = {};
    if (xfer_take_name(kDownload, name) == -1 || transfer_services.rejected(name) != 0)
        return;
    // The early returns below rely on this object to close the file.
    ScopedClose file(dos_fopen(name, "rb"));
    if (file.get() == nullptr) {
        con_newlines(2, kNoBell);
        con_print("\t\tFile not found!");
        con_newlines(2, kNoBell);
        if (call_state.expert_mode == 0)
            con_wait_enter(kPromptTimeoutMs);
        return;
    }
    // This runs after the open, so a name that does not open is reported as not found whether or
    // not it is protected.
    if (xfer_refuse_protected(name, kDownload) != 0)
        return;
    const long size = file_size(file.get());

    const int16_t choice = xfer_choose_protocol();
    if (xfer_choice_valid(choice) == 0) {
        xfer_flush_input();
        return;
    }
    str_upper(name);
    // Choices 1 and 2 are built in; the validity test above has to keep out 0 and below, or choice
    // - 1 would index before the table.
    if (choice <= 2) {
        const int16_t result = send_built_in(kBuiltIns[choice - 1], name, size, file.get());
        file.close();
        xfer_report_built_in(kDownload, name, result);
    } else {
        // The file is closed before the batch file runs, since the external protocol is given the
        // name and not this handle.
        file.close();
        const ExternalProtocol* protocol = xfer_external_protocol(choice);
        send_external(protocol, name, size);
        xfer_report_external(kDownload, name, protocol);
    }
    xfer_finish();
}
