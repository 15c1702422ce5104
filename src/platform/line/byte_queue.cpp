/*
 * Popping only moves head_ forward over data_; the bytes already taken are dropped later, by
 * room() or clear().
 */
#include "platform/line/byte_queue.h"

namespace line {

size_t ByteQueue::room() {
    if (head_ > 0 && head_ == data_.size())
        clear();
    size_t held = size();
    if (held >= capacity_)
        return 0;
    // Up to this mark taken bytes stay in data_, which may so reach twice the capacity.
    if (head_ > capacity_) {
        data_.erase(0, head_);
        head_ = 0;
    }
    return capacity_ - held;
}

bool ByteQueue::pop(uint8_t* byte) {
    if (empty())
        return false;
    *byte = static_cast<uint8_t>(data_[head_++]);
    return true;
}

void ByteQueue::clear() {
    data_.clear();
    head_ = 0;
}

}  // namespace line
