// Receives one file from a far end that sends what the fuzz input says (see
// xmodem_far_end.h): raw bytes, time-outs, bytes with line errors and whole
// blocks. The first three bytes are the room the file has (bit 7 set: that
// many hundred bytes), the check_abort call that stops the transfer and the
// number of bytes the line takes before it refuses (0: no limit for either).
// The transfer must end with a known result; every block it writes must
// have come over the line whole, in sequence: header, number, complement,
// data and a correct check; the counts it shows are those of the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/xmodem_far_end.h"
#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace {

struct Written {
    kvtest::MemoryFile file;
    std::vector<std::string> blocks;  // what the engine asked to write, call by call
};

Written* written = nullptr;

int32_t write_block(void* stream, const uint8_t* data, int32_t count) {
    written->blocks.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    XmodemFile inner = written->file.file();
    return inner.write(stream, data, count);
}

// Block `index` (from 0) with `data` appears whole in what the far end sent.
bool came_whole(const std::string& sent, size_t index, const std::string& data) {
    std::string head;
    head.push_back(static_cast<char>(data.size() == kXmLongBlock ? XM_STX : XM_SOH));
    const auto number = static_cast<uint8_t>(index + 1);
    head.push_back(static_cast<char>(number));
    head.push_back(static_cast<char>(255 - number));
    const std::string needle = head + data;
    for (size_t at = sent.find(needle); at != std::string::npos; at = sent.find(needle, at + 1)) {
        const std::string rest = sent.substr(at + needle.size(), 2);
        const std::string crc = kvtest::xm_check_bytes(data, true);
        const std::string sum = kvtest::xm_check_bytes(data, false);
        if (rest == crc || rest.compare(0, 1, sum) == 0)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmfuzz::Input in{data, size};
    const uint8_t room = in.next_or(0);
    const uint8_t abort_at = in.next_or(0);
    const uint8_t refuse_at = in.next_or(0);

    xmfuzz::FarEnd far;
    far.abort_at = abort_at;
    far.line.refuse_after = refuse_at == 0 ? -1 : refuse_at - 1;
    far.script(in);
    xmfuzz::far_end = &far;
    kvtest::FakeXmLine::current = &far.line;

    Written w;
    if ((room & 0x80) != 0)
        w.file.write_limit = (room & 0x7F) * 100;
    written = &w;
    XmodemFile file{&w.file, nullptr, write_block};

    const int16_t code = xm_receive(&file, xmfuzz::put_byte, xmfuzz::get_byte,
                                    kvtest::FakeXmLine::show_progress, xmfuzz::check_abort);
    xmfuzz::require_result(code);

    for (size_t i = 0; i < w.blocks.size(); ++i) {
        const std::string& b = w.blocks[i];
        if ((b.size() != kXmShortBlock && b.size() != kXmLongBlock) || !came_whole(far.sent, i, b))
            __builtin_trap();
    }
    int32_t shown_blocks = 0;
    int32_t shown_bytes = 0;
    for (const auto& p : far.line.progress) {
        if (p.blocks >= 0) {
            shown_blocks = p.blocks;
            shown_bytes = p.bytes;
        }
    }
    if (shown_blocks != static_cast<int32_t>(w.blocks.size()) ||
        shown_bytes != static_cast<int32_t>(w.file.written.size()))
        __builtin_trap();
    if (code == XM_OK && (far.line.sent.empty() || far.line.sent.back() != XM_ACK ||
                          far.sent.find(static_cast<char>(XM_EOT)) == std::string::npos))
        __builtin_trap();
    kvtest::FakeXmLine::current = nullptr;
    xmfuzz::far_end = nullptr;
    written = nullptr;
    return 0;
}
