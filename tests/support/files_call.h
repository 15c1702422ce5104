// A caller logged on with drives mounted: the console rig of a call, DOS
// drives on its machine, and the host records the file and mail commands
// read (home, start and current directory C:\, no grants, the operator's
// level 8). Accounts: 0 Mary Jones (level 5), 1 Sam Sysop (level 8),
// 2 Ann Lee (level 3).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/tables.h"
#include "support/console_rig.h"
#include "support/temp_drive.h"

namespace kvtest {

struct FilesCall {
    explicit FilesCall(bool local = false, const std::string& letters = "C", int32_t rate = 9600);
    ~FilesCall();
    FilesCall(const FilesCall&) = delete;
    FilesCall& operator=(const FilesCall&) = delete;

    ConsoleRig rig;
    TempDrive drive;
    std::array<UserAccount, 4> users{};
    std::array<PathAccess, 6> grants{};
    std::array<ExternalProtocol, 2> protocols{};

    ScriptedLine& line() { return rig.line; }
    bool run(const std::function<void()>& body) { return rig.run(body); }
    const std::string& sent() { return rig.sent(); }

    // Files relative to the root of drive C.
    void put(const std::string& rel, const std::string& bytes) { drive.put("C/" + rel, bytes); }
    std::string get(const std::string& rel) const { return drive.get("C/" + rel); }
    bool exists(const std::string& rel) const;
    void make_dir(const std::string& rel) { drive.make_dir("C/" + rel); }

    // The caller of the call (an index into users) and the menu line.
    void caller(int16_t index) { call_state.user_index = index; }
    void menu_line(const std::string& text);
    // Puts the DOS current directory and current_dir at `dos_dir` ("C:\SUB").
    void go_to(const std::string& dos_dir);
    void add_grant(const std::string& path, int16_t level);
    void add_protocol(const std::string& download_batch, const std::string& upload_batch);

  private:
    // The records as the rig left them, put back at the end.
    HostConfig saved_config_{};
    CallState saved_state_{};
};

}  // namespace kvtest
