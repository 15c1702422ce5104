// A bounded queue of bytes a back-end has read for the UART: appended at the
// back, taken one at a time from the front. Taken bytes are compacted away
// only once they outnumber the capacity, so each byte is copied about once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace line {

class ByteQueue {
  public:
    explicit ByteQueue(size_t capacity) : capacity_(capacity) {}

    size_t size() const { return data_.size() - head_; }
    bool empty() const { return head_ == data_.size(); }
    // How many more bytes fit (0 when full); compacts first.
    size_t room();
    // Appends bytes; callers append at most room().
    void append(std::string_view bytes) { data_.append(bytes); }
    // The front byte; false when the queue is empty.
    bool pop(uint8_t* byte);
    void clear();

  private:
    std::string data_;
    size_t head_ = 0;
    size_t capacity_ = 0;
};

}  // namespace line
