// A temporary directory mounted as DOS drives on a fresh Machine with a
// virtual clock. Drive X is the subdirectory "X" of the temporary directory;
// the first letter given is the current drive. Everything is removed again
// when the fixture ends.
#pragma once

#include <memory>
#include <string>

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
    pc::Dos& dos() { return *dos_; }
    // The host path of `rel` below the temporary directory ("C/SUB/A.TXT").
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }
    // Host-side helpers, relative to the temporary directory. put() creates
    // missing parent directories.
    void put(const std::string& rel, const std::string& bytes) const;
    std::string get(const std::string& rel) const;
    void make_dir(const std::string& rel) const;

  private:
    void mount_all(const std::string& letters);

    std::string root_;
    std::unique_ptr<pc::Machine> owned_;
    pc::Machine* machine_ = nullptr;
    pc::Dos* dos_ = nullptr;
};

}  // namespace kvtest
