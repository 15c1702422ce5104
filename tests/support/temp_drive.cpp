/*
 * Makes a temporary directory, mounts one-letter subdirectories of it as DOS drives and gives
 * tests host-side access to the files. The machine is either owned and installed here or borrowed
 * from the test; both constructors go on through mount_all(). Helpers beside it run an operation
 * in a child that dies part way, limit file sizes and count open descriptors.
 */
#include "support/temp_drive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // mkdtemp() replaces the X's in the string itself, so tmpl holds the real name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    dos_ = machine_->add_dos(std::make_unique<dos::Dos>());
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
    // With an error code, a removal that fails does not throw out of the destructor.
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

std::vector<std::string> TempDrive::names(const std::string& rel) const {
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(host(rel), ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool TempDrive::crash_at_step(int at, const std::function<void()>& op) {
    constexpr int kCrashed = 42;
    constexpr int kEnded = 43;
    // The child has its own copy of memory but works on the same host files, so the parent sees
    // what op left on the drives while its own objects stay unchanged.
    const pid_t pid = fork();
    if (pid == 0) {
        int steps = 0;
        dos_->set_seam([&](const std::string&) {
            // Steps count from 1: with at = 3 the seam returns twice and exits in its third call.
            // _exit() skips exit handlers and does not flush stdio buffers copied from the parent.
            if (++steps == at)
                _exit(kCrashed);
        });
        op();
        _exit(kEnded);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_TRUE(code == kCrashed || code == kEnded) << "exit status " << code;
    return code == kCrashed;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // The hard limit stays as it was, so lift() can raise the soft one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

void FileSizeLimit::lift() {
    if (lifted_)
        return;
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
    lifted_ = true;
}

// The count includes the descriptor that the directory iterator itself holds, so compare it with
// another count from here, not with a fixed number.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace kvtest
