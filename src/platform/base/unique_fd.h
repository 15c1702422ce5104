// An owned file descriptor (-1: none), closed when it goes. Every back-end
// and the DOS layer hold their descriptors in one of these, so no path can
// leak or close one twice.
#pragma once

#include <utility>

namespace base {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held and takes `fd`.
    void reset(int fd = -1);
    // A second descriptor for the same file (close-on-exec); invalid when
    // there is none or it cannot be made.
    UniqueFd dup() const;

  private:
    int fd_ = -1;
};

}  // namespace base
