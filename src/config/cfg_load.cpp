// Loads KORVANEL.CFG into host_config and its tables.
#include "config/cfg_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/cfg_error.h"
#include "config/letter_case.h"
#include "config/mailbox.h"
#include "config/tables.h"
#include "platform/conio.h"
#include "platform/dos.h"

namespace {

// What one load has still to see, and how it is going.
struct Load {
    bool first = true;
    bool missing_port = true;
    bool missing_baud = true;
    bool missing_init = true;
    bool missing_ringback = true;
    bool missing_start = true;
    bool missing_chdir = true;
    bool no_users = true;
    bool file_missing = true;
    bool failed = false;
    bool stop = false;                 // reading ends after this line
    int32_t bad_line = 0;              // the first line that failed the load
    char bad_text[kCfgLineSize] = {};  // and its text
};

constexpr int16_t kMinLevel = 0;
constexpr int16_t kMaxLevel = 10;

// Command strings keep room for the CR added to them and the terminator.
static_assert(sizeof host_config.init_string - 2 == 48);
static_assert(sizeof host_config.reset_string - 2 == 13);
static_assert(sizeof host_config.hangup_string - 2 == 13);
constexpr size_t kStartChars = sizeof host_config.start_dir - 1;
constexpr size_t kAccessChars = sizeof(PathAccess::path) - 1;
constexpr int16_t kProtocolNameChars = sizeof(ExternalProtocol::name) - 3;  // two blanks, NUL
constexpr int16_t kBatchChars = sizeof(ExternalProtocol::upload_batch) - 1;
constexpr int16_t kRateChars = 10;
constexpr int16_t kOptionChars = 4;
constexpr int16_t kUserLevelChars = 3;

constexpr int16_t kFieldsBlankOrComma = 1;
constexpr int16_t kFieldsComma = 0;

constexpr int32_t kRates[] = {300, 1200, 2400, 4800, 7200, 9600, 14400, 19200, 38400};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (char_upper(*text) != *prefix)
            return false;
    }
    return true;
}

bool in_level_range(int32_t v) {
    return v >= kMinLevel && v <= kMaxLevel;
}

int32_t number_after(const char* line, int16_t column) {
    char rest[kCfgLineSize] = {};
    cfg_rest_of_line(rest, line, column);
    return cfg_number(rest);
}

bool yes(char c) {
    return c == 'Y' || c == 'y';
}

// The run of decimal digits at `p` as a number, saturated; none gives 0.
int32_t digit_run(const char* p) {
    int32_t value = 0;
    for (; is_digit(*p); ++p)
        value = value > 100000000 ? 1000000000 : value * 10 + (*p - '0');
    return value;
}

// Takes the field at *pos as cfg_next_field does, into `field` (room for
// `max_chars` and the terminator). false when the field is longer: cut, it
// would be another name, password or level than the one written.
bool field_fits(int16_t* pos, const char* line, char* field, int16_t max_chars, int16_t mode) {
    char whole[kCfgLineSize] = {};
    *pos = cfg_next_field(*pos, line, whole, kCfgLineSize - 1, mode);
    size_t n = std::strlen(whole);
    if (n > static_cast<size_t>(max_chars))
        return false;
    std::memcpy(field, whole, n + 1);
    return true;
}

// A string value with a CR added, cut so that CR and terminator still fit.
void store_command(char* line, int16_t column, char* dest, size_t dest_size) {
    cfg_string_value(line, column);
    size_t n = std::strlen(line);
    if (n > dest_size - 2)
        n = dest_size - 2;
    std::memset(dest, 0, dest_size);
    std::memcpy(dest, line, n);
    dest[n] = '\r';
}

// ---- keyword handlers: the value starts at `column`, right after the colon ----

void on_debug(Load&, char*, int16_t) {
    host_config.debug = 1;
}

void on_port(Load& load, char* line, int16_t column) {
    int32_t port = number_after(line, column);
    if (port < 1 || port > 4) {
        load.missing_port = true;
        load.failed = load.stop = true;
        return;
    }
    host_config.com_port = static_cast<int16_t>(port);
    host_config.irq_vector = (port == 1 || port == 3) ? 0x0C : 0x0B;
    load.missing_port = false;
}

void on_baud(Load& load, char* line, int16_t column) {
    char rate_field[kRateChars + 1] = {};
    char option[kOptionChars + 1] = {};
    int16_t pos = cfg_next_field(column, line, rate_field, kRateChars, kFieldsBlankOrComma);
    cfg_next_field(pos, line, option, kOptionChars, kFieldsBlankOrComma);
    int32_t rate = cfg_number(rate_field);
    bool valid = false;
    for (int32_t r : kRates)
        valid = valid || r == rate;
    if (!valid) {
        load.missing_baud = true;
        load.failed = load.stop = true;
        return;
    }
    host_config.baud_rate = rate;
    if (starts_with_nocase(option, "LOCK"))
        host_config.baud_locked = 1;
    load.missing_baud = false;
}

void on_ringback(Load& load, char* line, int16_t column) {
    host_config.ringback = yes(line[column]) ? 1 : 0;
    load.missing_ringback = false;
}

void on_isdn(Load&, char* line, int16_t column) {
    if (yes(line[column]))
        host_config.isdn = 1;
}

void on_init(Load& load, char* line, int16_t column) {
    store_command(line, column, host_config.init_string, sizeof host_config.init_string);
    load.missing_init = false;
}

void on_reset(Load&, char* line, int16_t column) {
    store_command(line, column, host_config.reset_string, sizeof host_config.reset_string);
}

void on_hangup(Load&, char* line, int16_t column) {
    store_command(line, column, host_config.hangup_string, sizeof host_config.hangup_string);
    host_config.hangup_defined = 1;
}

// Guarded function levels: 0..10 from the file, anything else `outside`.
void set_level(int16_t* field, const char* line, int16_t column, int16_t outside) {
    int32_t v = number_after(line, column);
    *field = in_level_range(v) ? static_cast<int16_t>(v) : outside;
}

void on_boot(Load&, char* line, int16_t column) {
    set_level(&host_config.level_boot, line, column, kLevelNobody);
}

void on_overwrite(Load&, char* line, int16_t column) {
    set_level(&host_config.level_overwrite, line, column, kLevelNobody);
}

void on_sysop(Load&, char* line, int16_t column) {
    set_level(&host_config.level_sysop, line, column, kLevelNobody);
}

void on_view(Load&, char* line, int16_t column) {
    set_level(&host_config.level_view, line, column, kLevelNobody);
}

void on_upload(Load&, char* line, int16_t column) {
    set_level(&host_config.level_upload, line, column, 0);
}

void on_chat(Load&, char* line, int16_t column) {
    host_config.chat_enabled = yes(line[column]) ? 1 : 0;
}

void on_shell(Load&, char* line, int16_t column) {
    set_level(&host_config.level_shell, line, column, kLevelNobody);
}

// HHMM; a second EVENT: line in one load switches the event off and fails
// the load, but reading goes on.
void on_event(Load& load, char* line, int16_t column) {
    if (host_config.event_defined != 0) {
        host_config.event_defined = -1;
        load.failed = true;
        return;
    }
    char rest[kCfgLineSize] = {};
    cfg_rest_of_line(rest, line, column);
    // Each pair is taken on its own; either one not two digits spoils the time.
    bool valid = std::strlen(rest) >= 4;
    if (valid) {
        const bool hour_ok = is_digit(rest[0]) && is_digit(rest[1]);
        const bool minute_ok = is_digit(rest[2]) && is_digit(rest[3]);
        if (hour_ok)
            host_config.event_hour = static_cast<int16_t>((rest[0] - '0') * 10 + (rest[1] - '0'));
        if (minute_ok)
            host_config.event_minute = static_cast<int16_t>((rest[2] - '0') * 10 + (rest[3] - '0'));
        valid = hour_ok && minute_ok;
    }
    host_config.event_defined = 1;
    if (!valid || host_config.event_hour > 23 || host_config.event_minute > 59)
        host_config.event_hour = -2;
}

bool is_path_char(char c) {
    return is_digit(c) || is_letter(c) || c == ':' || c == '\\';
}

// The path ends at the first character that is not a digit, letter, colon or
// backslash. The last START: line decides: one without a drive leaves the
// start directory unassigned even after a valid earlier one.
void on_start(Load& load, char* line, int16_t column) {
    std::memset(host_config.start_dir, 0, sizeof host_config.start_dir);
    size_t n = 0;
    for (const char* p = line + column; is_path_char(*p); ++p) {
        if (n < kStartChars)
            host_config.start_dir[n] = *p;
        ++n;
    }
    // A path too long for the field is no start directory (cut, it would
    // name another one).
    if (n > kStartChars)
        std::memset(host_config.start_dir, 0, sizeof host_config.start_dir);
    load.missing_start = host_config.start_dir[1] != ':';
    if (!load.missing_start)
        std::memcpy(call_state.current_dir, host_config.start_dir, sizeof call_state.current_dir);
}

void on_chdir(Load& load, char* line, int16_t column) {
    int32_t v = number_after(line, column);
    if (in_level_range(v)) {
        host_config.level_chdir = static_cast<int16_t>(v);
        load.missing_chdir = false;
    } else {
        host_config.level_chdir = kLevelNobody;
    }
}

// ACCESS:DEFAULT,level or ACCESS:path,level. A line without a comma names no
// level and grants nothing.
void on_access(Load&, char* line, int16_t column) {
    constexpr int16_t kDefaultLevelColumn = 15;  // right after "ACCESS:DEFAULT,"
    if (std::strstr(line, "DEFAULT,") != nullptr) {
        int32_t level = digit_run(line + std::min<size_t>(kDefaultLevelColumn, std::strlen(line)));
        if (level <= kMaxLevel)
            host_config.default_access_level = static_cast<int16_t>(level);
        return;
    }
    if (host_config.access_count >= kMaxAccess)
        return;
    PathAccess* grant = host_config.access[host_config.access_count];
    const char* path = line + column;
    const char* comma = std::strchr(path, ',');
    if (grant == nullptr || comma == nullptr)
        return;
    int32_t level = digit_run(comma + 1);
    if (level > kMaxLevel)
        return;
    size_t n = static_cast<size_t>(comma - path);
    if (n > 3 && path[n - 1] == '\\')
        --n;
    if (n > kAccessChars)
        return;  // cut, the grant would be for another directory
    std::memset(grant->path, 0, sizeof grant->path);
    std::memcpy(grant->path, path, n);
    grant->level = static_cast<int16_t>(level);
    host_config.access_count++;
}

void on_external(Load& load, char* line, int16_t column) {
    if (host_config.protocol_count >= kMaxProtocols)
        return;
    ExternalProtocol* entry = host_config.protocols[host_config.protocol_count];
    if (entry == nullptr)
        return;
    char name[kProtocolNameChars + 1] = {};
    ExternalProtocol p{};
    int16_t pos = cfg_next_field(column, line, name, kProtocolNameChars, kFieldsComma);
    bool fit = field_fits(&pos, line, p.download_batch, kBatchChars, kFieldsComma);
    fit = field_fits(&pos, line, p.upload_batch, kBatchChars, kFieldsComma) && fit;
    if (!fit || p.download_batch[0] == '\0' || p.upload_batch[0] == '\0') {
        cfg_error("Error in External Protocol #%d", host_config.protocol_count + 1);
        load.failed = load.stop = true;
        return;
    }
    std::snprintf(p.name, sizeof p.name, " %s ", name);
    *entry = p;
    host_config.protocol_count++;
}

void on_user(Load& load, char* line, int16_t column) {
    load.no_users = false;
    if (host_config.user_count >= kMaxUsers) {
        load.stop = true;
        return;
    }
    UserAccount* entry = host_config.users[host_config.user_count];
    if (entry == nullptr) {
        load.stop = true;
        return;
    }
    UserAccount u{};
    char level[kUserLevelChars + 1] = {};
    int16_t pos = column;
    constexpr int16_t kFirstChars = sizeof u.first_name - 1;
    constexpr int16_t kLastChars = sizeof u.last_name - 1;
    constexpr int16_t kPasswordChars = sizeof u.password - 1;
    bool fit = field_fits(&pos, line, u.first_name, kFirstChars, kFieldsBlankOrComma);
    fit = field_fits(&pos, line, u.last_name, kLastChars, kFieldsBlankOrComma) && fit;
    fit = field_fits(&pos, line, u.password, kPasswordChars, kFieldsBlankOrComma) && fit;
    fit = field_fits(&pos, line, level, kUserLevelChars, kFieldsBlankOrComma) && fit;
    int32_t v = cfg_number(level);
    if (!fit || u.first_name[0] == '\0' || u.last_name[0] == '\0' || u.password[0] == '\0' ||
        !in_level_range(v)) {
        cfg_error("Error in user account #%d", host_config.user_count + 1);
        load.failed = load.stop = true;
        return;
    }
    u.level = static_cast<int16_t>(v);
    user_mailbox(&u);
    *entry = u;
    host_config.user_count++;
}

void on_carrier(Load&, char* line, int16_t column) {
    host_config.carrier_check = yes(line[column]) ? 1 : 0;
}

void on_log(Load&, char* line, int16_t column) {
    char c = line[column];
    host_config.log_mode = yes(c) ? 1 : (c == 'V' || c == 'v') ? 2 : 0;
}

struct Keyword {
    const char* name;  // upper case; the value starts right after it
    bool on_reload;    // also taken by a reload
    void (*handle)(Load& load, char* line, int16_t column);
};

// Tested in this order; the first that matches takes the line.
constexpr Keyword kKeywords[] = {
    {"DBUG", false, on_debug},     {"PORT:", false, on_port},
    {"BAUD:", false, on_baud},     {"RINGBACK:", false, on_ringback},
    {"ISDN:", false, on_isdn},     {"INIT:", false, on_init},
    {"RESET:", false, on_reset},   {"HANGUP:", false, on_hangup},
    {"BOOT:", false, on_boot},     {"OVERWRITE:", false, on_overwrite},
    {"SYSOP:", false, on_sysop},   {"VIEW:", false, on_view},
    {"UPLOAD:", false, on_upload}, {"CHAT:", false, on_chat},
    {"SHELL:", false, on_shell},   {"EVENT:", true, on_event},
    {"START:", false, on_start},   {"CHDIR:", false, on_chdir},
    {"ACCESS:", true, on_access},  {"EXTERNAL:", false, on_external},
    {"USER:", true, on_user},      {"CARRIER:", false, on_carrier},
    {"LOG:", true, on_log},
};

void take_line(Load& load, char* line) {
    for (const Keyword& k : kKeywords) {
        if (!starts_with_nocase(line, k.name))
            continue;
        if (!load.first && !k.on_reload)
            return;
        char text[kCfgLineSize] = {};
        std::memcpy(text, line, kCfgLineSize - 1);
        bool failed_before = load.failed;
        k.handle(load, line, static_cast<int16_t>(std::strlen(k.name)));
        if (load.failed && !failed_before && load.bad_line == 0) {
            load.bad_line = cfg_place.line;
            std::memcpy(load.bad_text, text, sizeof text);
        }
        return;
    }
}

// A reload starts its accounts, grants, event and log switch afresh (the
// counts go first, so they match the tables the caller has just cleared even
// when the home directory cannot be reached) and reads the home directory's file.
// The home directory is entered as the directory held since start-up, never
// by the text of its path, which a rename on the host can leave naming
// another directory or none; its path is taken afresh from where it is now.
bool enter_home_for_reload() {
    host_config.user_count = 0;
    host_config.access_count = 0;
    host_config.event_defined = 0;
    host_config.log_mode = 0;
    static_assert(sizeof call_state.current_dir == sizeof call_state.home_dir);
    char here[sizeof call_state.home_dir] = {};
    if (dos_chdir_home() != 0 || dos_getcwd(-1, here, sizeof here) != 0) {
        cfg_error("Error accessing Start-up directory!");
        return false;
    }
    std::memcpy(call_state.home_dir, here, sizeof call_state.home_dir);
    std::memcpy(call_state.current_dir, here, sizeof call_state.current_dir);
    return true;
}

void read_file(Load& load) {
    DosFile* file = dos_fopen(kCfgFileName, "r");
    if (file == nullptr) {
        // Reported as not found; the operator's journal says what is there.
        dos_report_unopened(kCfgFileName);
        return;
    }
    load.file_missing = false;
    cfg_place = CfgPlace{};
    char line[kCfgLineSize] = {};
    while (!load.stop && cfg_read_line(file, line) == 0)
        take_line(load, line);
    dos_fclose(file);
}

// The settings without which the host cannot run; the first failing check
// gives the reason.
void final_checks(Load& load) {
    char not_found[32] = {};
    std::snprintf(not_found, sizeof not_found, "Unable to find %s", kCfgFileName);
    const HostConfig& c = host_config;
    const struct {
        bool fails;
        const char* text;
    } checks[] = {
        {load.file_missing, not_found},
        {load.missing_port, "Invalid COM Port"},
        {load.missing_baud, "Invalid Baud Rate"},
        {load.missing_init && c.isdn == 0, "Missing Modem Initialization string"},
        {load.no_users, "No Users Defined"},
        {load.missing_start, "No Start-Up directory assigned"},
        {c.event_hour == -2, "Error in Event time"},
        {c.isdn == 1 && c.ringback == 1, "Cannot put ISDN in Ringback mode"},
        {c.isdn == 1 && c.hangup_defined == 1, "Cannot define hangup string for ISDN"},
    };
    for (const auto& check : checks) {
        if (check.fails) {
            cfg_error("%s", check.text);
            load.failed = true;
            break;
        }
    }
    if (load.missing_ringback)
        host_config.ringback = 1;
    if (load.missing_chdir)
        host_config.level_chdir = kLevelUnused;
}

// One line for the operator's journal: the file, and the line that failed
// the load when one did (the screen keeps the load's own text).
void report_to_journal(const Load& load) {
    char reason[sizeof call_state.error_text] = {};
    std::snprintf(reason, sizeof reason, "%s", call_state.error_text);
    for (size_t n = std::strlen(reason); n > 0 && (reason[n - 1] == '\n'); --n)
        reason[n - 1] = '\0';
    char text[kCfgLineSize] = {};
    std::memcpy(text, load.bad_text, sizeof text);
    text[std::strcspn(text, "\r\n")] = '\0';
    if (load.bad_line > 0)
        std::fprintf(stderr, "korvanel: %s line %d (%s): %s\n", kCfgFileName,
                     static_cast<int>(load.bad_line), text, reason);
    else
        std::fprintf(stderr, "korvanel: %s: %s\n", kCfgFileName, reason);
    std::fflush(stderr);
}

}  // namespace

int16_t cfg_load(int16_t first_load) {
    Load load;
    load.first = first_load != 0;
    host_config.debug = 0;
    host_config.event_hour = -1;
    host_config.event_minute = -1;

    if (!load.first && !enter_home_for_reload()) {
        load.failed = true;
    } else {
        read_file(load);
        if (load.file_missing)
            load.failed = true;
        if (load.first)
            final_checks(load);
    }
    if (!load.failed)
        return 0;
    cprintf("Config file error occurred\n");
    cprintf("%s\n", call_state.error_text);
    if (!load.file_missing)  // a missing file is said on the screen and by the DOS layer
        report_to_journal(load);
    return 1;
}
