#include "support/config_site.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "config/cfg_defaults.h"
#include "config/cfg_load.h"
#include "config/tables.h"
#include "config/tables_alloc.h"
#include "platform/clock.h"
#include "platform/conio.h"
#include "platform/dos_device.h"

ConfigSite::ConfigSite() {
    std::string templ = (std::filesystem::temp_directory_path() / "kvcfg.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root = templ;
    machine = std::make_unique<pc::Machine>(std::make_unique<pc::VirtualClock>());
    pc::install(machine.get());
    dos = machine->add(std::make_unique<pc::Dos>());
    std::string error;
    if (dos->mount('C', root, &error) != 0 || dos->start_in(root, &error) != 0)
        throw std::runtime_error(error);
    pc::console().echo = [this](std::string_view text) { screen += text; };

    tables_release();
    host_config = HostConfig{};
    call_state = CallState{};
    message_draft = MessageDraft{};
    tables_init(0);
    cfg_set_defaults();
    std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\");
    call_state.boot_drive = 2;
}

ConfigSite::~ConfigSite() {
    pc::install(nullptr);
    machine.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void ConfigSite::write(const std::string& relative_path, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(root) / relative_path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void ConfigSite::make_dir(const std::string& relative_path) const {
    std::filesystem::create_directories(std::filesystem::path(root) / relative_path);
}

int16_t ConfigSite::load(const std::string& cfg_text, int16_t first_load) {
    write(kCfgFileName, cfg_text);
    return cfg_load(first_load);
}
