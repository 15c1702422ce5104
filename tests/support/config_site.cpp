/*
 * Prepares a temporary drive C: and freshly reset host records, so that a test can write a site's
 * files and run cfg_load on them. The constructor does the set-up once, and load puts the
 * configuration text in the root before reading it.
 */
#include "support/config_site.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "config/cfg_defaults.h"
#include "config/cfg_load.h"
#include "config/tables.h"
#include "platform/conio.h"
#include "platform/pc/console.h"
#include "platform/state_reset.h"

ConfigSite::ConfigSite() : drive("C"), root(drive.host("C")), dos(&drive.dos()) {
    std::string error;
    EXPECT_EQ(dos->start_in(root, &error), 0) << error;
    // The callback holds this object's address, so the object must not move or end while the
    // console can still print.
    pc::console().echo = [this](std::string_view text) { screen += text; };

    state_reset_all();
    tables_init(0);
    cfg_set_defaults();
    std::snprintf(call_state.home_dir, sizeof call_state.home_dir, "C:\\");
    call_state.boot_drive = 2;
}

void ConfigSite::write(const std::string& relative_path, const std::string& bytes) const {
    drive.put("C/" + relative_path, bytes);
}

void ConfigSite::make_dir(const std::string& relative_path) const {
    drive.make_dir("C/" + relative_path);
}

// Nothing is reset here between calls, so a second load starts from what the first one left in the
// records.
int16_t ConfigSite::load(const std::string& cfg_text, int16_t first_load) {
    write(kCfgFileName, cfg_text);
    return cfg_load(first_load);
}
