// Feeds arbitrary bytes to the configuration loader as KORVANEL.CFG. The
// first byte chooses a first load or a reload; the rest is the file. After
// every load the tables must be within their capacities and every text
// field terminated inside its bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config/cfg_defaults.h"
#include "config/cfg_load.h"
#include "config/tables.h"
#include "platform/conio.h"
#include "platform/dos/dos_device.h"
#include "platform/pc/clock.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace {

// Every input in the process shares one scratch directory, mounted as drive C, and one machine on
// a virtual clock. Each run rewrites KORVANEL.CFG there, resets the global host_config and
// call_state, and runs the loader once or twice. check_records then inspects those globals and
// traps on a broken rule, while a failure in the setup itself aborts. Since the globals outlive a
// run, the reset has to come before the load.
struct Harness {
    std::string root;
    std::unique_ptr<pc::Machine> machine;

    Harness() {
        std::string templ = (std::filesystem::temp_directory_path() / "kvfuzz.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr)
            abort();
        // mkdtemp replaces the X's inside templ, so the path is copied only after it succeeds.
        root = templ;
        std::filesystem::create_directories(root + "/FILES");
        machine = std::make_unique<pc::Machine>(std::make_unique<pc::VirtualClock>());
        pc::install(machine.get());
        dos::Dos* dos = machine->add_dos(std::make_unique<dos::Dos>());
        std::string error;
        if (dos->mount('C', root, &error) != 0 || dos->start_in(root, &error) != 0)
            abort();
        pc::console().echo = [](std::string_view) {};
    }
    ~Harness() {
        // The global pointer is dropped while the machine still exists; the member is destroyed
        // after this body.
        pc::install(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// N comes from the array itself, so the scan stays inside the field: with 8 bytes, text of 7
// passes and 8 bytes without a NUL trap.
template <size_t N>
void require_terminated(const char (&field)[N]) {
    if (strnlen(field, N) >= N)
        __builtin_trap();
}

void check_records() {
    const HostConfig& c = host_config;
    // The counts are checked first because the loops below index by them.
    if (c.user_count < 0 || c.user_count > kMaxUsers || c.access_count < 0 ||
        c.access_count > kMaxAccess || c.protocol_count < 0 || c.protocol_count > kMaxProtocols)
        __builtin_trap();
    require_terminated(c.init_string);
    require_terminated(c.reset_string);
    require_terminated(c.hangup_string);
    require_terminated(c.start_dir);
    require_terminated(call_state.current_dir);
    require_terminated(call_state.error_text);
    for (int i = 0; i < c.user_count; ++i) {
        const UserAccount& u = *c.users[i];
        require_terminated(u.first_name);
        require_terminated(u.last_name);
        require_terminated(u.password);
        require_terminated(u.mailbox);
        // A stored account needs both names and a password; an empty mailbox is accepted.
        if (u.level < 0 || u.level > 10 || u.first_name[0] == '\0' || u.last_name[0] == '\0' ||
            u.password[0] == '\0')
            __builtin_trap();
    }
    for (int i = 0; i < c.access_count; ++i) {
        require_terminated(c.access[i]->path);
        if (c.access[i]->level < 0 || c.access[i]->level > 10)
            __builtin_trap();
    }
    for (int i = 0; i < c.protocol_count; ++i) {
        const ExternalProtocol& p = *c.protocols[i];
        require_terminated(p.name);
        require_terminated(p.upload_batch);
        require_terminated(p.download_batch);
        if (p.upload_batch[0] == '\0' || p.download_batch[0] == '\0')
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness harness;
    // Bit 0 decides: 0x03 reloads, 0x02 loads once, and empty input loads an empty file once.
    bool reload = size > 0 && (data[0] & 1) != 0;
    if (size > 0) {
        ++data;
        --size;
    }
    // Mode "wb" truncates, so a shorter input keeps no tail of the previous one.
    FILE* f = std::fopen((harness.root + "/KORVANEL.CFG").c_str(), "wb");
    if (f == nullptr)
        abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    host_config.user_count = host_config.access_count = host_config.protocol_count = 0;
    // This must precede the home_dir and boot_drive assignments, which it would otherwise wipe.
    std::memset(&call_state, 0, sizeof call_state);
    tables_init(0);
    cfg_set_defaults();
    std::strcpy(call_state.home_dir, "C:\\");
    call_state.boot_drive = 2;
    if (reload) {
        // What a reload meets: a finished first load, then cleared tables.
        cfg_load(1);
        // Checked here too, before tables_init and the second load can hide what the first one
        // left.
        check_records();
        tables_init(1);
        cfg_load(0);
    } else {
        cfg_load(1);
    }
    check_records();
    return 0;
}
