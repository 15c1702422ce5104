// What the process writes on its standard error (the host's journal of
// notices) while a capture lives. It goes through a pipe, not a file, so a
// limit on file sizes (FileSizeLimit) does not touch it.
#pragma once

#include <string>
#include <thread>

namespace kvtest {

class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture() { take(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture (standard error is as before) and gives what came.
    const std::string& take();

  private:
    int saved_ = -1;
    int read_end_ = -1;
    bool taken_ = false;
    std::string text_;
    std::thread reader_;
};

}  // namespace kvtest
