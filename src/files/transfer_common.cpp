// What the download and upload commands share: the name, the protected
// names, the protocol menu and choice, the report and the log line, the
// engine's host bindings and the external protocols.
#include "files/transfer_common.h"

#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/dialogue.h"
#include "console/modem.h"
#include "console/timer.h"
#include "files/batch_caller.h"
#include "files/transfer.h"
#include "files/transfer_name.h"
#include "platform/dos.h"
#include "platform/state_reset.h"
#include "serial/com.h"
#include "xmodem/xmodem.h"

namespace {

// Supplies the steps a transfer command is put together from: a file name is taken from the menu
// line or a prompt, tested against the protected names, paired with a protocol choice, and the
// outcome told to the caller and the log. The steps share call_state for the caller and port,
// host_config for the protocol table and the work text of message_draft as scratch space. A choice
// has to pass xfer_choice_valid before xfer_external_protocol may look it up. Name check,
// protection check and log writer are called through transfer_services, whose entries can be
// replaced and which default_services sets back.
constexpr TransferServices kServices = {check_transfer_name, host_file_protected, log_write};

void default_services() {
    transfer_services = kServices;
}

}  // namespace

TransferServices transfer_services = kServices;
template struct ResetWith<default_services, transfer_services>;

namespace {

constexpr int32_t kSendTimeoutMs = 1000;
constexpr int32_t kExternalPauseMs = 1000;
// Menu numbers 1 and 2 belong to the built-in protocols, so the external ones start at 3.
// protocol_menu numbers its lines on the same basis.
constexpr int16_t kBuiltInChoices = 2;
constexpr int kExternalCommandSize = 98;
constexpr const char* kMenuBlank = "                                                        \r\n";

// A short count can mean the end of the file or a failed read; dos_ferror is asked only then, to
// tell the two apart. A full block reports 0.
int32_t read_stream(void* stream, uint8_t* data, int32_t count, int16_t* error) {
    auto* f = static_cast<DosFile*>(stream);
    const size_t n = dos_fread(data, 1, static_cast<size_t>(count), f);
    *error = static_cast<int16_t>(n < static_cast<size_t>(count) ? dos_ferror(f) : 0);
    return static_cast<int32_t>(n);
}

// A failed write shows only as a result below `count`; no error code goes with it.
int32_t write_stream(void* stream, const uint8_t* data, int32_t count) {
    auto* f = static_cast<DosFile*>(stream);
    return static_cast<int32_t>(dos_fwrite(data, 1, static_cast<size_t>(count), f));
}

// The log line "\t<verb> of <name><ending>", when log_mode is on.
void log_transfer(const char* verb, const char* name, const char* ending) {
    if (host_config.log_mode == 0)
        return;
    // The log line has a draft line of its own, so a text still in use in the work text survives
    // the logging.
    char* log_line = message_draft.lines[kLogLine];
    std::snprintf(log_line, kDraftLineSize, "\t%s of %s%s", verb, name, ending);
    transfer_services.log(log_line);
}

// The port and rate as the external protocols' notices and arguments show
// them.
struct PortTexts {
    // The sizes fit the longest values: -32768 for a 16-bit port is 6 characters and the NUL,
    // -2147483648 for a 32-bit rate is 11 and the NUL.
    char port[8] = {};
    char rate[12] = {};
};

PortTexts port_texts() {
    PortTexts t;
    std::snprintf(t.port, sizeof t.port, "%d", host_config.com_port);
    std::snprintf(t.rate, sizeof t.rate, "%ld", static_cast<long>(call_state.connect_rate));
    return t;
}

}  // namespace

int ScopedClose::close() {
    DosFile* file = file_;
    // Cleared before the close, so a later call, the destructor's included, finds nullptr and
    // returns 0: the file is closed once even when dos_fclose reports an error.
    file_ = nullptr;
    return file != nullptr ? dos_fclose(file) : 0;
}

int16_t xfer_take_name(const TransferWay& way, char* name) {
    zero_fill(80, message_draft.lines[kWorkText]);
    // A letter, a blank and a name.
    if (std::strlen(call_state.response) > 2) {
        // Index 2 is the first character behind the letter and the blank: "U A.TXT" gives "A.TXT".
        take_command_argument(call_state.response, name, 2, kTransferNameChars);
        return 0;
    }
    con_newlines(2, kNoBell);
    con_print(way.name_prompt);
    const int16_t input = con_input(kTransferNameChars, name, kEchoShow, kPromptTimeoutMs);
    con_newlines(1, kNoBell);
    return input;
}

int16_t xfer_refuse_protected(const char* name, const TransferWay& way) {
    // The two fixed names are tested directly and not through transfer_services, so they stay
    // refused whatever is_protected is installed.
    if (host_file_always_protected(name) == 0 && transfer_services.is_protected(name) == 0)
        return 0;
    // At or above level_sysop only the two names (under any alias) are
    // protected, and silently.
    const UserAccount* user = host_config.users[call_state.user_index];
    if (user->level >= host_config.level_sysop)
        return 1;
    con_newlines(1, kWithBell);
    con_print(way.refusal);
    con_newlines(1, kNoBell);
    log_transfer(way.verb, name, " attempted.");
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    return 1;
}

int16_t xfer_choose_protocol() {
    protocol_menu();
    char answer[2] = {};
    if (con_input(1, answer, kEchoShow, kPromptTimeoutMs) == -1)
        return -1;
    // '3' gives 3. A letter, or an answer left empty in the zeroed buffer, gives 0, which
    // xfer_choice_valid turns down because its range starts at 1.
    return static_cast<int16_t>(answer[0] >= '0' && answer[0] <= '9' ? answer[0] - '0' : 0);
}

int16_t xfer_choice_valid(int16_t choice) {
    return choice >= 1 && choice <= kBuiltInChoices + host_config.protocol_count ? 1 : 0;
}

const ExternalProtocol* xfer_external_protocol(int16_t choice) {
    // Not bounds-checked: the choice must be above 2 and accepted by xfer_choice_valid. Choice 3
    // gives 3 - 2 - 1 = 0, the first table entry; 1 or 2 would give a negative index.
    return host_config.protocols[choice - kBuiltInChoices - 1];
}

// Only 0 counts as success; every other result gives the same failed notice, and its value is not
// logged.
void xfer_report_built_in(const TransferWay& way, const char* name, int16_t result) {
    con_newlines(1, kWithBell);
    con_print(result == 0 ? way.complete : way.failed);
    log_transfer(way.verb, name, result == 0 ? " successful\n" : " failed\n");
}

void xfer_report_external(const TransferWay& way, const char* name,
                          const ExternalProtocol* protocol) {
    char ending[kDraftLineSize] = {};
    // No blank is put before the name, just as protocol_menu writes it straight after the ")", so
    // a separating blank has to come with the configured name.
    std::snprintf(ending, sizeof ending, " using%s\n", protocol->name);
    log_transfer(way.verb, name, ending);
    delay_ms(kExternalPauseMs);
}

void xfer_finish() {
    con_newlines(1, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
    // Flushed last, so that what arrives during the pause is discarded too and is not read as the
    // next command.
    xfer_flush_input();
}

void xfer_flush_input() {
    com_flush_input(call_state.port);
}

void xfer_refuse(const char* text) {
    con_newlines(1, kWithBell);
    con_print(text);
    con_newlines(1, kNoBell);
    if (call_state.expert_mode == 0)
        con_wait_enter(kPromptTimeoutMs);
}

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

// The result only borrows the file: the DosFile must stay open while the engine uses it, and
// closing it remains the caller's task. `stream` must be a DosFile, since read_stream and
// write_stream cast it back.
XmodemFile xfer_file(DosFile* file) {
    XmodemFile f;
    f.stream = file;
    f.read = read_stream;
    f.write = write_stream;
    return f;
}

void xfer_announce_external(const TransferWay& way, const ExternalProtocol* protocol,
                            const char* batch, const char* name, const char* ready) {
    char* work = message_draft.lines[kWorkText];
    const PortTexts texts = port_texts();
    con_newlines(2, kNoBell);
    // `ready` must not point into the work text, because snprintf may not copy between overlapping
    // buffers; receive_external passes an array of its own.
    std::snprintf(work, kDraftLineSize, "%s", ready);
    con_local_print(work);
    modem_send(work, kSendTimeoutMs);
    std::snprintf(work, kDraftLineSize, "\t\t %s COM%s at %s baud %s%s\r\n\r\n", way.port_word,
                  texts.port, texts.rate, way.by_word, protocol->name);
    con_local_print(work);
    modem_send(work, kSendTimeoutMs);
    std::snprintf(work, kDraftLineSize, "\t\tStart your %s\r\n", way.verb);
    con_local_print(work);
    // The command text: home_dir, a backslash, the batch name, ".BAT ",
    // port, blank, rate, blank, name and a carriage return.
    char command[kExternalCommandSize] = {};
    // For display only: xfer_run_external builds its own argument list, so cutting this text at 97
    // characters does not change what runs.
    std::snprintf(command, sizeof command, "%s\\%s.BAT %s %s %s\r", call_state.home_dir, batch,
                  texts.port, texts.rate, name);
    // At most 97 characters of command, two line feeds and the NUL make exactly 100 bytes.
    char shown[kExternalCommandSize + 2] = {};
    std::snprintf(shown, sizeof shown, "\n%s\n", command);
    con_local_print(shown);
    // The work text still holds the "Start your" line, as the command was built in a separate
    // buffer; the caller is not sent the command.
    modem_send(work, kSendTimeoutMs);
}

int xfer_run_external(const char* batch, const char* name) {
    const PortTexts texts = port_texts();
    // home_dir's size already counts a NUL, so the 16 extra bytes hold the backslash, ".BAT" and a
    // batch name of up to 11 characters.
    char batch_path[sizeof call_state.home_dir + 16] = {};
    std::snprintf(batch_path, sizeof batch_path, "%s\\%s.BAT", call_state.home_dir, batch);
    // The entries point into batch_path and texts, which therefore have to live until
    // dos_run_batch returns; nullptr ends the list.
    const char* argv[] = {batch_path, texts.port, texts.rate, name, nullptr};
    // What the caller was told goes out before the batch file's programs
    // write to the line, or their first bytes would overtake it.
    com_drain(call_state.port);
    return dos_run_batch(argv, batch_flags(0));
}
