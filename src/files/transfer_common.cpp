// What the download and upload commands share: the protocol menu, the
// protected names, the engine's host bindings and the external protocols.
#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/modem.h"
#include "files/batch_caller.h"
#include "files/transfer.h"
#include "files/transfer_name.h"
#include "platform/dos.h"
#include "platform/state_reset.h"
#include "serial/com.h"
#include "xmodem/xmodem.h"

namespace {

constexpr TransferServices kServices = {check_transfer_name, host_file_protected, log_write};

void default_services() {
    transfer_services = kServices;
}

}  // namespace

TransferServices transfer_services = kServices;
template struct ResetWith<default_services, transfer_services>;

namespace {

constexpr int32_t kPromptTimeoutMs = 60000;
constexpr int32_t kSendTimeoutMs = 1000;
constexpr int kWorkText = 0;  // the work line among the scratch lines
constexpr int kLogLine = 3;   // the log line buffer among the scratch lines
constexpr const char* kAlwaysProtected[] = {"KORVANEL.CFG", "KVREMOTE.BAT"};
constexpr const char* kMenuBlank = "                                                        \r\n";

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        if (x != *b)
            return false;
    }
    return *a == *b;
}

int32_t read_stream(void* stream, uint8_t* data, int32_t count, int16_t* error) {
    auto* f = static_cast<DosFile*>(stream);
    const size_t n = dos_fread(data, 1, static_cast<size_t>(count), f);
    *error = static_cast<int16_t>(n < static_cast<size_t>(count) ? dos_ferror(f) : 0);
    return static_cast<int32_t>(n);
}

int32_t write_stream(void* stream, const uint8_t* data, int32_t count) {
    auto* f = static_cast<DosFile*>(stream);
    return static_cast<int32_t>(dos_fwrite(data, 1, static_cast<size_t>(count), f));
}

}  // namespace

void protocol_menu() {
    con_print(kMenuBlank);
    con_print("                      Select a File Transfer Protocol : \r\n");
    con_print(kMenuBlank);
    con_print("                          1) XModem / XModem CRC        \r\n");
    con_print("                          2) 1K-XModem                  \r\n");
    char line[kDraftLineSize] = {};
    for (int16_t i = 0; i < host_config.protocol_count && i < kMaxProtocols; ++i) {
        std::snprintf(line, sizeof line, "%s%d)%s\r\n", "                          ", i + 3,
                      host_config.protocols[i]->name);
        con_print(line);
    }
    con_print(kMenuBlank);
    con_print("                          9) Abort Transfer             \r\n");
    con_print(kMenuBlank);
    con_print("                      Enter a number : ");
}

int16_t xfer_no_abort() {
    return 0;
}

void xfer_drain_output() {
    com_drain(call_state.port);
}

XmodemFile xfer_file(DosFile* file) {
    XmodemFile f;
    f.stream = file;
    f.read = read_stream;
    f.write = write_stream;
    return f;
}

int16_t xfer_refuse_protected(const char* name, const char* refusal, const char* verb) {
    bool always = false;
    for (const char* p : kAlwaysProtected)
        always = always || same_name(name, p);
    if (!always && transfer_services.is_protected(name) == 0)
        return 0;
    // At or above level_sysop only the two names (under any alias) are
    // protected, and silently.
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level >= host_config.level_sysop)
        return 1;
    con_newlines(1, 1);
    con_print(refusal);
    con_newlines(1, 0);
    if (host_config.log_mode != 0) {
        char* log_line = message_draft.lines[kLogLine];
        std::snprintf(log_line, kDraftLineSize, "\t%s of %s attempted.", verb, name);
        transfer_services.log(log_line);
    }
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    return 1;
}

void xfer_port_texts(char* port_text, int port_capacity, char* rate_text, int rate_capacity) {
    std::snprintf(port_text, static_cast<size_t>(port_capacity), "%d", host_config.com_port);
    std::snprintf(rate_text, static_cast<size_t>(rate_capacity), "%ld",
                  static_cast<long>(call_state.connect_rate));
}

void xfer_external_command(const char* batch, const char* name, char* command, int capacity) {
    char port_text[8] = {};
    char rate_text[12] = {};
    xfer_port_texts(port_text, sizeof port_text, rate_text, sizeof rate_text);
    std::snprintf(command, static_cast<size_t>(capacity), "%s\\%s.BAT %s %s %s\r",
                  call_state.home_dir, batch, port_text, rate_text, name);
}

void xfer_announce_external(const ExternalProtocol* protocol, const char* batch, const char* name,
                            const char* ready, const char* way, const char* by, const char* what) {
    char* work = message_draft.lines[kWorkText];
    char port_text[8] = {};
    char rate_text[12] = {};
    xfer_port_texts(port_text, sizeof port_text, rate_text, sizeof rate_text);
    con_newlines(2, 0);
    std::snprintf(work, kDraftLineSize, "%s", ready);
    con_local_print(work);
    modem_send(work, kSendTimeoutMs);
    std::snprintf(work, kDraftLineSize, "\t\t %s COM%s at %s baud %s%s\r\n\r\n", way, port_text,
                  rate_text, by, protocol->name);
    con_local_print(work);
    modem_send(work, kSendTimeoutMs);
    std::snprintf(work, kDraftLineSize, "\t\tStart your %s\r\n", what);
    con_local_print(work);
    char command[kExternalCommandSize] = {};
    xfer_external_command(batch, name, command, sizeof command);
    char shown[kExternalCommandSize + 2] = {};
    std::snprintf(shown, sizeof shown, "\n%s\n", command);
    con_local_print(shown);
    modem_send(work, kSendTimeoutMs);
}

int xfer_run_external(const char* batch, const char* name) {
    char port_text[8] = {};
    char rate_text[12] = {};
    xfer_port_texts(port_text, sizeof port_text, rate_text, sizeof rate_text);
    char batch_path[sizeof call_state.home_dir + 16] = {};
    std::snprintf(batch_path, sizeof batch_path, "%s\\%s.BAT", call_state.home_dir, batch);
    const char* argv[] = {batch_path, port_text, rate_text, name, nullptr};
    // What the caller was told goes out before the batch file's programs
    // write to the line, or their first bytes would overtake it.
    com_drain(call_state.port);
    return dos_run_batch(argv, batch_flags(0));
}
