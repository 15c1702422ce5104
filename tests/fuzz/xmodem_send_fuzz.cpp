// Sends one file to a far end that replies what the fuzz input says (see
// xmodem_far_end.h). The first six bytes: bit 0 asks for 1024-byte blocks;
// the file's size (two bytes, low first); the block whose reading fails
// (0: none); the check_abort call that stops the transfer and, in steps of
// 61 bytes, how much the line takes before it refuses (0: never for both).
// The transfer must end with a known result, and what goes out between two
// reads is one whole thing: a block of the file in sequence with a correct
// check, an EOT once every block is out, or the cancel sequence.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/xmodem_far_end.h"
#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace {

constexpr int64_t kRefuseStep = 61;
constexpr int64_t kReadErrorStep = 200;

std::string file_bytes(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 7 + (i >> 8));
    return out;
}

struct Check {
    const std::string& file;
    size_t len;
    int64_t read_error_at;
    size_t blocks_in_file;
    size_t sent_blocks = 0;  // the highest block index sent, plus one
    int check_bytes = 0;     // of the first block: 1 checksum, 2 CRC
    int last_number = -1;

    bool block(const std::string& b) {
        if (b.size() != 3 + len + 1 && b.size() != 3 + len + 2)
            return false;
        const int check = static_cast<int>(b.size() - 3 - len);
        if (check_bytes != 0 && check != check_bytes)
            return false;
        check_bytes = check;
        const auto header = static_cast<uint8_t>(b[0]);
        const auto number = static_cast<uint8_t>(b[1]);
        if (header != (len == kXmLongBlock ? XM_STX : XM_SOH) ||
            static_cast<uint8_t>(b[2]) != 255 - number)
            return false;
        size_t index = 0;
        if (last_number < 0) {
            if (number != 1)
                return false;
        } else if (number == last_number) {
            index = sent_blocks - 1;
        } else if (number == static_cast<uint8_t>(last_number + 1)) {
            index = sent_blocks;
        } else {
            return false;
        }
        last_number = number;
        sent_blocks = index + 1;
        const size_t from = index * len;
        if (from >= file.size())
            return false;
        const size_t end = std::min(file.size(), from + len);
        if (read_error_at >= 0 && static_cast<size_t>(read_error_at) < end)
            return false;  // sent past a failed read
        std::string data = file.substr(from, len);
        data.resize(len, static_cast<char>(XM_FILL));
        const std::string body = b.substr(3, len);
        return body == data && b.substr(3 + len) == kvtest::xm_check_bytes(data, check == 2);
    }
};

bool is_cancel(const std::string& b) {
    const std::string seq =
        std::string(8, static_cast<char>(XM_CAN)) + std::string(8, static_cast<char>(XM_BS));
    return !b.empty() && seq.compare(0, b.size(), b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmfuzz::Input in{data, size};
    const bool long_blocks = (in.next_or(0) & 1) != 0;
    const size_t file_size = in.next_or(0) | static_cast<size_t>(in.next_or(0)) << 8;
    const uint8_t read_error = in.next_or(0);
    const uint8_t abort_at = in.next_or(0);
    const uint8_t refuse_at = in.next_or(0);

    xmfuzz::FarEnd far;
    far.abort_at = abort_at;
    far.line.refuse_after = refuse_at == 0 ? -1 : (refuse_at - 1) * kRefuseStep;
    far.script(in);
    xmfuzz::far_end = &far;
    kvtest::FakeXmLine::current = &far.line;

    kvtest::MemoryFile source;
    source.data = file_bytes(file_size);
    source.read_error_at = read_error == 0 ? -1 : (read_error - 1) * kReadErrorStep;
    XmodemFile file = source.file();
    const int16_t code = xm_send(
        long_blocks ? kXmLongBlock : kXmShortBlock, &file, xmfuzz::put_byte, xmfuzz::get_byte,
        kvtest::FakeXmLine::show_progress, xmfuzz::check_abort, kvtest::FakeXmLine::drain_output);
    xmfuzz::require_result(code);

    const size_t len = long_blocks ? kXmLongBlock : kXmShortBlock;
    Check check{source.data, len, source.read_error_at, (file_size + len - 1) / len};
    const std::string& out = far.line.sent;
    const bool truncated =
        far.line.refuse_after >= 0 && static_cast<int64_t>(out.size()) >= far.line.refuse_after;
    far.read_marks.push_back(out.size());
    size_t from = 0;
    std::string last;
    for (size_t mark : far.read_marks) {
        if (mark == from)
            continue;
        const std::string burst = out.substr(from, mark - from);
        from = mark;
        last = burst;
        const auto head = static_cast<uint8_t>(burst[0]);
        bool sound = false;
        if (head == XM_SOH || head == XM_STX)
            sound = (truncated && mark == out.size()) || check.block(burst);
        else if (burst == std::string(1, static_cast<char>(XM_EOT)))
            sound = check.sent_blocks == check.blocks_in_file;
        else
            sound = is_cancel(burst);
        if (!sound)
            __builtin_trap();
    }
    if (code == XM_OK &&
        (last != std::string(1, static_cast<char>(XM_EOT)) || source.pos != source.data.size()))
        __builtin_trap();
    kvtest::FakeXmLine::current = nullptr;
    xmfuzz::far_end = nullptr;
    return 0;
}
