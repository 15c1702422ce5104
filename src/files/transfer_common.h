// The steps the download and upload commands share: the file name from the
// menu line or a prompt, the host's own files, the protocol menu and the
// caller's choice, the status window, the report and the log line, the
// engine's host bindings and the external protocols; and a closer that
// closes a command's file on every path.
#pragma once

#include <cstdint>

struct DosFile;
struct ExternalProtocol;
struct XmodemFile;

// A file name for a transfer: at most 12 characters and the NUL.
constexpr int16_t kTransferNameChars = 12;

// What tells one transfer command's texts from the other's.
struct TransferWay {
    const char* verb;         // "Download" or "Upload", in notices and log lines
    const char* name_prompt;  // asks for the file name
    const char* refusal;      // a protected name, to a caller below level_sysop
    const char* complete;     // a built-in transfer went through
    const char* failed;       // it did not
    const char* port_word;    // an external protocol's notice: "\t\t <port_word> COM1 at
    const char* by_word;      // 2400 baud <by_word><protocol name>"
};

// Holds a command's open file and closes it when it goes out of scope, so
// the file is closed on every path; close() closes it sooner.
class ScopedClose {
  public:
    explicit ScopedClose(DosFile* file) : file_(file) {}
    ~ScopedClose() { close(); }
    ScopedClose(const ScopedClose&) = delete;
    ScopedClose& operator=(const ScopedClose&) = delete;

    DosFile* get() const { return file_; }
    // Closes the file now: dos_fclose's result, 0 when it is closed already.
    int close();

  private:
    DosFile* file_ = nullptr;
};

// Zero-fills the work text, then takes the name (`name`: 13 zeroed bytes)
// from the menu line behind the command letter, or asks for it with the
// way's prompt (12 characters, echoed). -1 when the prompt timed out, else 0.
int16_t xfer_take_name(const TransferWay& way, char* name);
// 1 when `name` may not be transferred: KORVANEL.CFG and KVREMOTE.BAT for
// nobody, the host's own files for callers below level_sysop. A caller
// below level_sysop is told so (the way's refusal) and the log gets
// "\t<verb> of <name> attempted."; at or above it the command ends silently.
int16_t xfer_refuse_protected(const char* name, const TransferWay& way);
// The protocol menu and the caller's one-character answer: -1 when it timed
// out, else the digit's value (0 for anything but a digit).
int16_t xfer_choose_protocol();
// 1 when the choice names a protocol: 1, 2 or one of the external ones.
int16_t xfer_choice_valid(int16_t choice);
// The external protocol of a valid choice above 2.
const ExternalProtocol* xfer_external_protocol(int16_t choice);
// The end of a built-in transfer: the bell, the way's complete or failed
// notice, and the log line "\t<verb> of <name> successful" or "failed".
void xfer_report_built_in(const TransferWay& way, const char* name, int16_t result);
// The end of an external transfer, whatever its outcome: the log line
// "\t<verb> of <name> using<protocol name>" and a second's pause.
void xfer_report_external(const TransferWay& way, const char* name,
                          const ExternalProtocol* protocol);
// A line end and, unless expert, the press-Enter pause; then the input flush.
void xfer_finish();
// What the caller's side still sends is discarded until the line is quiet.
void xfer_flush_input();
// Tells the caller why the command ends: the bell, the text, a line end and,
// unless expert, the press-Enter pause.
void xfer_refuse(const char* text);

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

// Runs the external protocol's batch file `batch` and waits for it: the
// port, the rate and the name are its arguments, the name one argument
// whatever it holds. The child's result.
int xfer_run_external(const char* batch, const char* name);
// Tells the caller and the local screen an external protocol is about to
// run `batch` for `name`: `ready` (the line naming the file), the port, rate
// and protocol line, and "\t\tStart your <verb>"; the local screen also
// shows the batch command (home_dir, a backslash, the batch name, ".BAT ",
// port, blank, rate, blank, name and a carriage return). Uses the work text.
void xfer_announce_external(const TransferWay& way, const ExternalProtocol* protocol,
                            const char* batch, const char* name, const char* ready);
