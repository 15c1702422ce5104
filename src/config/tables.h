// The host's shared records: the settings read from the configuration file
// with their account, grant and protocol tables, and the state of the host
// and of the current call. There is exactly one of each for the whole run.
#pragma once

#include <cstdint>

struct SerialPort;
struct DosFile;

constexpr int kMaxUsers = 25;
constexpr int kMaxAccess = 25;
constexpr int kMaxProtocols = 6;

// Security levels: accounts have 0..10; 11 is reached by nobody; -1 marks an
// entry not in use (and, for level_chdir, changing directories disabled).
constexpr int16_t kLevelNobody = 11;
constexpr int16_t kLevelUnused = -1;

struct UserAccount {
    char first_name[16];
    char last_name[31];
    char password[9];
    int16_t level;
    char mailbox[9];
};

struct PathAccess {
    char path[63];
    int16_t level;
};

struct ExternalProtocol {
    char name[36];
    char upload_batch[9];
    char download_batch[9];
};

struct HostConfig {
    int16_t com_port;
    int16_t irq_vector;
    int32_t baud_rate;
    int16_t baud_locked;
    int16_t ringback;
    int16_t isdn;
    char init_string[50];
    char reset_string[15];
    char hangup_string[15];
    int16_t hangup_defined;
    int16_t level_boot;
    int16_t level_overwrite;
    int16_t level_sysop;
    int16_t level_view;
    int16_t level_upload;
    int16_t level_shell;
    int16_t level_chdir;
    int16_t chat_enabled;
    int16_t event_defined;
    int16_t event_hour;
    int16_t event_minute;
    char start_dir[64];
    int16_t default_access_level;
    int16_t carrier_check;
    int16_t log_mode;
    int16_t debug;
    UserAccount* users[kMaxUsers];
    int16_t user_count;
    PathAccess* access[kMaxAccess];
    int16_t access_count;
    ExternalProtocol* protocols[kMaxProtocols];
    int16_t protocol_count;
};

constexpr int kResponseSize = 256;

struct CallState {
    int16_t user_index;
    int16_t local_call;
    int16_t expert_mode;
    int32_t connect_rate;
    char current_dir[64];
    int16_t current_drive;
    char home_dir[64];
    int16_t boot_drive;
    int16_t start_drive;
    char error_text[80];
    char response[kResponseSize];
    int16_t call_start_hour;
    int16_t call_start_minute;
    DosFile* call_record;
    SerialPort* port;
};

// The 20 lines of 85 bytes shared by message entry, chat and scratch use.
constexpr int kDraftLines = 20;
constexpr int kDraftLineSize = 85;
struct MessageDraft {
    char lines[kDraftLines][kDraftLineSize];
};

extern HostConfig host_config;
extern CallState call_state;
extern MessageDraft message_draft;

// Allocates the tables (reuse 0) or clears users and access before a reload
// (reuse 1). 0 on success; 1 with error_text "Not enough free RAM\n".
int16_t tables_init(int16_t reuse);
