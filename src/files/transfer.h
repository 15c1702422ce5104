// The D, U and S commands: download, upload and the remote shell, with the
// pieces the two transfer commands share.
#pragma once

#include <cstdint>

struct DosFile;
struct ExternalProtocol;
struct XmodemFile;

// Each runs with the menu line still in the response buffer.
void cmd_download();
void cmd_upload();
void cmd_shell();

// The protocol choices, ending with the "Enter a number : " prompt.
void protocol_menu();
// Tell the caller the transfer starts and open the status window.
void download_status_open(const char* notice);
void upload_status_open(const char* notice);
// The engine's show_progress: counts and status text in the status window.
void xfer_status_update(int32_t blocks, int32_t bytes, const char* text);
// The engine's check_abort: the host has no local key to stop a transfer.
int16_t xfer_no_abort();
// The engine's output drain: everything queued has gone to the UART.
void xfer_drain_output();
// An open DOS file stream as the engine's file.
XmodemFile xfer_file(DosFile* file);

// What the transfer commands use of the file services and the call log:
// check_transfer_name, host_file_protected and log_write. A test may point
// them elsewhere.
struct TransferServices {
    int16_t (*rejected)(const char* name);
    int16_t (*is_protected)(const char* name);
    void (*log)(const char* text);
};
extern TransferServices transfer_services;
// 1 when `name` may not be transferred: KORVANEL.CFG and KVREMOTE.BAT for
// nobody, the host's own files for callers below level_sysop. A caller
// below level_sysop is told so (`refusal`) and the log gets
// "\t<verb> of %s attempted."; at or above it the command ends silently.
int16_t xfer_refuse_protected(const char* name, const char* refusal, const char* verb);

// The command text of an external protocol: home_dir, a backslash, the
// batch name, ".BAT ", port, blank, rate, blank, name and a carriage return.
constexpr int kExternalCommandSize = 98;
void xfer_external_command(const char* batch, const char* name, char* command, int capacity);
// Runs that batch file and waits for it: the port, the rate and the name are
// its arguments, the name one argument whatever it holds. The child's result.
int xfer_run_external(const char* batch, const char* name);
// The port and rate as the external protocols' notices show them.
void xfer_port_texts(char* port_text, int port_capacity, char* rate_text, int rate_capacity);
// Tells the caller and the local screen an external protocol is about to
// run `batch` for `name`: `ready` (the line naming the file), "\t\t <way> COM<port> at <rate>
// baud <by><protocol name>" and "\t\tStart your <what>"; the local screen
// also shows the batch command. Uses the work line of the scratch lines.
void xfer_announce_external(const ExternalProtocol* protocol, const char* batch, const char* name,
                            const char* ready, const char* way, const char* by, const char* what);
