// A temporary directory mounted as DOS drives on a fresh Machine with a
// virtual clock. Drive X is the subdirectory "X" of the temporary directory;
// the first letter given is the current drive. Everything is removed again
// when the fixture ends.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_device.h"
#include "platform/pc/machine.h"

namespace kvtest {

class TempDrive {
  public:
    explicit TempDrive(const std::string& letters = "C");
    // The drives on an existing machine (which must have no DOS layer yet);
    // that machine stays installed afterwards.
    TempDrive(pc::Machine& machine, const std::string& letters);
    ~TempDrive();
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    pc::Machine& machine() { return *machine_; }
    dos::Dos& dos() { return *dos_; }
    // The host path of `rel` below the temporary directory ("C/SUB/A.TXT").
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }
    // Host-side helpers, relative to the temporary directory. put() creates
    // missing parent directories.
    void put(const std::string& rel, const std::string& bytes) const;
    std::string get(const std::string& rel) const;
    void make_dir(const std::string& rel) const;
    // The names in directory `rel`, hidden ones included, sorted.
    std::vector<std::string> names(const std::string& rel) const;

    // Runs `op` in a copy of this process that dies (as by kill -9) just
    // before the DOS layer's `at`-th step: each level of a path it opens,
    // each final operation on an entry. true when it died there, false when
    // `op` ended first; the drives then hold what it left.
    bool crash_at_step(int at, const std::function<void()>& op);

  private:
    void mount_all(const std::string& letters);

    std::string root_;
    std::unique_ptr<pc::Machine> owned_;
    pc::Machine* machine_ = nullptr;
    dos::Dos* dos_ = nullptr;
};

// Files may grow to `bytes` only, as on a disk that is full: a write beyond
// fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void lift();

  private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
    bool lifted_ = false;
};

// The descriptors this process holds open: what a command that closes its
// files on every path leaves as it found.
size_t open_descriptors();

}  // namespace kvtest
