/*
 * Adds a DOS drive to the console rig and replaces its single account with three of different
 * levels, so that file and mail commands can run. The rig comes first because the drive is mounted
 * on its machine. The host records are then copied whole, changed for the test, and restored at
 * the end; grants and protocols added later live in arrays of this object, and the host tables
 * only point to them.
 */
#include "support/files_call.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/dos.h"

namespace kvtest {

namespace {

// Clears the record first, so fields not named here hold their defaults. Text too long for a field
// is cut and still ends in a NUL.
void set_user(UserAccount* u, const char* first, const char* last, int16_t level,
              const char* mailbox) {
    *u = UserAccount{};
    std::snprintf(u->first_name, sizeof u->first_name, "%s", first);
    std::snprintf(u->last_name, sizeof u->last_name, "%s", last);
    std::snprintf(u->password, sizeof u->password, "%s", "PW");
    u->level = level;
    std::snprintf(u->mailbox, sizeof u->mailbox, "%s", mailbox);
}

}  // namespace

FilesCall::FilesCall(bool local, const std::string& letters, int32_t rate)
    : rig(local, rate), drive(rig.tm().machine(), letters) {
    // Copied after the rig has made its own changes and before the ones below, so what comes back
    // later is the rig's state and not that of an earlier test.
    saved_config_ = host_config;
    saved_state_ = call_state;
    set_user(&users[0], "Mary", "Jones", 5, "MARYJONE");
    set_user(&users[1], "Sam", "Sysop", 8, "SAMSYSOP");
    set_user(&users[2], "Ann", "Lee", 3, "ANNLEE");
    for (int i = 0; i < 3; ++i)
        host_config.users[i] = &users[static_cast<size_t>(i)];
    host_config.user_count = 3;
    host_config.level_sysop = 8;
    host_config.level_chdir = 0;
    host_config.access_count = 0;
    host_config.default_access_level = -1;
    host_config.protocol_count = 0;
    host_config.log_mode = 0;
    std::snprintf(host_config.start_dir, sizeof host_config.start_dir, "C:\\");
    std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\");
    go_to("C:\\");
    call_state.response[0] = '\0';
}

// This body runs before the members are destroyed, so the rig's destructor finds its own records
// again and can undo its part.
FilesCall::~FilesCall() {
    host_config = saved_config_;
    call_state = saved_state_;
}

bool FilesCall::exists(const std::string& rel) const {
    return std::filesystem::exists(drive.host("C/" + rel));
}

void FilesCall::menu_line(const std::string& text) {
    std::snprintf(call_state.response, sizeof call_state.response, "%s", text.c_str());
}

// Keeps DOS and the host's own record of the directory in step. The path must begin with an
// upper-case drive letter, since the number is taken from it: "C:\SUB" gives 'C' - 'A' = 2.
void FilesCall::go_to(const std::string& dos_dir) {
    dos_setdrive(dos_dir[0] - 'A');
    EXPECT_EQ(dos_chdir(dos_dir.c_str()), 0) << dos_dir;
    std::snprintf(call_state.current_dir, sizeof call_state.current_dir, "%s", dos_dir.c_str());
    call_state.current_drive = static_cast<int16_t>(dos_dir[0] - 'A');
}

void FilesCall::add_grant(const std::string& path, int16_t level) {
    const int i = host_config.access_count;
    // With six grants in use the index is 6 and at() throws, before the table or the count has
    // changed.
    auto& g = grants.at(static_cast<size_t>(i));
    std::snprintf(g.path, sizeof g.path, "%s", path.c_str());
    g.level = level;
    host_config.access[i] = &g;
    host_config.access_count = static_cast<int16_t>(i + 1);
}

// Names follow the index, " P0 " and then " P1 "; a third protocol makes at() throw.
void FilesCall::add_protocol(const std::string& download_batch, const std::string& upload_batch) {
    const int i = host_config.protocol_count;
    auto& p = protocols.at(static_cast<size_t>(i));
    std::snprintf(p.name, sizeof p.name, " P%d ", i);
    std::snprintf(p.download_batch, sizeof p.download_batch, "%s", download_batch.c_str());
    std::snprintf(p.upload_batch, sizeof p.upload_batch, "%s", upload_batch.c_str());
    host_config.protocols[i] = &p;
    host_config.protocol_count = static_cast<int16_t>(i + 1);
}

}  // namespace kvtest
