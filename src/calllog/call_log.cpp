/*
 * Keeps a text record of one call on disk and folds it into a running log whose newest call stands
 * first. log_logon opens the record through log_open_record, log_write appends to it, and
 * log_logoff closes it and calls log_merge. The open file passes between them in
 * call_state.call_record, where null makes the writers return without writing. Failures go to
 * standard error through tell_record_lost, held to one message per call by record_loss_told.
 */
#include "calllog/call_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/tables.h"
#include "console/shared_text.h"
#include "platform/dos.h"
#include "platform/state_reset.h"

namespace {

constexpr size_t kPathSize = 80;
// The time stamp of the line being written, taken when the operation starts.
char stamp[40];
// Scratch for copying files into the next log.
char copy_buffer[4096];
// The current call's record has been told lost on standard error.
bool record_loss_told = false;

// The call goes on without its record (or with the record left out of the
// log), and the operator's journal hears of it once per call.
void tell_record_lost(const char* what) {
    // Saved first, since the library calls below may change errno before the message is built.
    const int error = errno;
    if (record_loss_told)
        return;
    record_loss_told = true;
    char record[kPathSize];
    if (home_path(record, sizeof record, kCallRecordName) != 0)
        record[0] = '\0';
    std::fprintf(stderr, "korvanel: the call record %s %s (%s)\n", record, what,
                 error != 0 ? std::strerror(error) : "write failed");
    std::fflush(stderr);
}

void take_time() {
    std::strncpy(stamp, date_text(), sizeof stamp - 1);
    stamp[sizeof stamp - 1] = '\0';
}

struct LogoffLine {
    int16_t code;
    const char* format;
};
// Each format takes one %s, the stamp. A code with no row here gets the unknown-logoff line;
// kLogoffNoLine is caught in log_logoff before the lookup.
constexpr LogoffLine kLogoffLines[] = {
    {kLogoffNormal, "\tOff normally on %s"},
    {kLogoffCarrierLost, "\tOff abnormally on %s"},
    {kLogoffAsleep, "\tFell asleep on %s"},
    {kLogoffWarmBoot, "\tWarm Boot executed on %s"},
};

const char* logoff_format(int16_t code) {
    for (const LogoffLine& line : kLogoffLines) {
        if (line.code == code)
            return line.format;
    }
    return "\tUnknown logoff on %s";
}

// Copies the whole of `source` behind what `dest` holds. 0, or 1.
int16_t copy_into(DosFile* dest, const char* source) {
    DosFile* in = dos_fopen(source, "rb");
    if (in == nullptr)
        return 1;
    int16_t result = 0;
    for (;;) {
        size_t n = dos_fread(copy_buffer, 1, sizeof copy_buffer, in);
        if (n == 0)
            break;
        if (dos_fwrite(copy_buffer, 1, n, dest) != n) {
            result = 1;
            break;
        }
    }
    if (result == 0 && dos_feof(in) == 0)
        result = 1;  // a read error, not the end
    dos_fclose(in);
    return result;
}

// Commits what was just written to the open call record; a line that did
// not get there is told.
void commit_record(bool written) {
    // log_commit stands first so that it runs even after a failed write.
    if (log_commit(call_state.call_record) != 0 || !written)
        tell_record_lost("cannot be written");
}

}  // namespace

template struct ResetFresh<stamp, copy_buffer, record_loss_told>;

int16_t home_path(char* out, size_t capacity, const char* name) {
    size_t home = std::strlen(call_state.home_dir);
    bool slash = home > 0 && call_state.home_dir[home - 1] == '\\';
    // The last 1 is the terminator. For home "C:\BBS" and "KORVANEL.TMP" this is 6 + 1 + 12 + 1 =
    // 20; for "C:\", which brings its own backslash, 3 + 0 + 12 + 1 = 16.
    size_t need = home + (slash ? 0 : 1) + std::strlen(name) + 1;
    if (capacity == 0)
        return 1;
    if (need > capacity) {
        out[0] = '\0';
        return 1;
    }
    std::memcpy(out, call_state.home_dir, home);
    if (!slash)
        out[home++] = '\\';
    std::strcpy(out + home, name);
    return 0;
}

int16_t log_commit(DosFile* file) {
    if (file == nullptr)
        return 1;
    // Cleared so that tell_record_lost does not print a stale error from an earlier call; if it is
    // still 0 after a failure, the message says "write failed".
    errno = 0;
    if (dos_fflush(file) != 0 || dos_commit(file) != 0)
        return 1;
    return 0;
}

int16_t log_merge() {
    char record[kPathSize];
    char log[kPathSize];
    char next[kPathSize];
    if (home_path(record, sizeof record, kCallRecordName) != 0 ||
        home_path(log, sizeof log, kCallLogName) != 0 ||
        home_path(next, sizeof next, kCallLogNextName) != 0)
        return 1;
    if (dos_exists(record) == 0)
        return 1;

    DosFile* out = dos_fopen(next, "wb");
    if (out == nullptr)
        return 1;
    // The record goes in before the old log, which puts the latest call on top. A log that does
    // not exist yet is no failure: the record alone becomes the log.
    int16_t failed = copy_into(out, record);
    if (failed == 0 && dos_exists(log) != 0)
        failed = copy_into(out, log);
    if (failed == 0 && dos_commit(out) != 0)
        failed = 1;
    if (dos_fclose(out) != 0)
        failed = 1;
    if (failed != 0 || dos_replace(next, log) != 0) {
        // The old log has not been touched up to here, so dropping the unfinished copy leaves both
        // it and the record as they were, and a later merge can try again.
        dos_remove(next);
        return 1;
    }
    dos_remove(record);
    return 0;
}

void log_open_record() {
    record_loss_told = false;
    char record[kPathSize];
    if (home_path(record, sizeof record, kCallRecordName) != 0) {
        call_state.call_record = nullptr;
        return;
    }
    // A record still here was left by a call that was not merged. The result may be ignored: if
    // the merge fails, mode "a" below keeps the old lines and this call is written behind them.
    if (dos_exists(record) != 0)
        log_merge();
    errno = 0;
    call_state.call_record = dos_fopen(record, "a");
    if (call_state.call_record == nullptr)
        tell_record_lost("cannot be opened");
}

void log_logon(char* first_name, char* last_name) {
    take_time();
    log_open_record();
    if (call_state.call_record == nullptr)
        return;
    str_upper(first_name);
    str_upper(last_name);
    errno = 0;
    int written = 0;
    if (call_state.local_call != 0) {
        written = dos_fprintf(call_state.call_record, "\n%s %s on locally on %s", first_name,
                              last_name, stamp);
    } else {
        written = dos_fprintf(call_state.call_record, "\n%s %s on at %ld on %s", first_name,
                              last_name, static_cast<long>(call_state.connect_rate), stamp);
    }
    commit_record(written >= 0);
}

void log_write(const char* text) {
    if (call_state.call_record == nullptr)
        return;
    errno = 0;
    commit_record(dos_fputs(text, call_state.call_record) == 0);
}

void log_logoff(int16_t code) {
    take_time();
    if (call_state.call_record == nullptr)
        return;
    errno = 0;
    // kLogoffNoLine counts as written without printing anything, so the record is still committed,
    // closed and merged.
    const bool written = code == kLogoffNoLine ||
                         dos_fprintf(call_state.call_record, logoff_format(code), stamp) >= 0;
    commit_record(written);
    // Closed before the merge, which opens the record by name and then deletes it. The null
    // pointer makes a later log_write return instead of using a closed file.
    dos_fclose(call_state.call_record);
    call_state.call_record = nullptr;
    if (log_merge() != 0)
        tell_record_lost("stays out of KORVANEL.LOG");
}
