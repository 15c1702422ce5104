#include "support/temp_drive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace kvtest {

TempDrive::TempDrive(const std::string& letters) {
    owned_ = std::make_unique<pc::Machine>(std::make_unique<pc::VirtualClock>());
    machine_ = owned_.get();
    pc::install(machine_);
    mount_all(letters);
}

TempDrive::TempDrive(pc::Machine& machine, const std::string& letters) : machine_(&machine) {
    mount_all(letters);
}

void TempDrive::mount_all(const std::string& letters) {
    std::string tmpl = (fs::temp_directory_path() / "kvdrive.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    dos_ = machine_->add_dos(std::make_unique<pc::Dos>());
    for (char letter : letters) {
        make_dir(std::string(1, letter));
        std::string error;
        EXPECT_EQ(dos_->mount(letter, host(std::string(1, letter)), &error), 0) << error;
    }
    if (!letters.empty())
        dos_->select_drive(letters[0] - 'A');
}

TempDrive::~TempDrive() {
    if (owned_ != nullptr)
        pc::install(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void TempDrive::put(const std::string& rel, const std::string& bytes) const {
    fs::create_directories(fs::path(host(rel)).parent_path());
    std::ofstream(host(rel), std::ios::binary) << bytes;
}

std::string TempDrive::get(const std::string& rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void TempDrive::make_dir(const std::string& rel) const {
    fs::create_directories(host(rel));
}

}  // namespace kvtest
