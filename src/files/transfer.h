// The D, U and S commands: download, upload and the remote shell. The steps
// the two transfer commands share are in files/transfer_common.h.
#pragma once

#include <cstdint>

// Each runs with the menu line still in the response buffer.
void cmd_download();
void cmd_upload();
void cmd_shell();

// What the transfer commands use of the file services and the call log:
// check_transfer_name, host_file_protected and log_write. A test may point
// them elsewhere.
struct TransferServices {
    int16_t (*rejected)(const char* name);
    int16_t (*is_protected)(const char* name);
    void (*log)(const char* text);
};
extern TransferServices transfer_services;
