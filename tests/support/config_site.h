// A temporary drive C: holding a site's files, with the host records reset
// as start-up leaves them before the configuration is read. Console output
// is collected in `screen`.
#pragma once

#include <cstdint>
#include <string>

#include "support/temp_drive.h"

class ConfigSite {
  public:
    ConfigSite();

    // Writes a file (exact bytes) at a path relative to the drive root;
    // directories on the way are created.
    void write(const std::string& relative_path, const std::string& bytes) const;
    void make_dir(const std::string& relative_path) const;
    // Writes KORVANEL.CFG into the root and runs cfg_load.
    int16_t load(const std::string& cfg_text, int16_t first_load = 1);

    kvtest::TempDrive drive;
    std::string root;    // host directory of C:
    std::string screen;  // console output so far
    dos::Dos* dos = nullptr;
};
