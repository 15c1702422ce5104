/*
 * Lets the XModem engine run against memory instead of a port, a disk and a real clock. The engine
 * calls the static operations, which work on FakeXmLine::current, so that pointer must be set
 * first. A byte the engine puts is recorded and handed at once to the peer's take(), whose reply
 * joins the inbound queue before put_byte returns; the next get_byte finds it there. Time advances
 * only when get_byte times out, by exactly the timeout asked for. The peers can also run on
 * another line through their out function.
 */
#include "support/xmodem_peer.h"

#include <algorithm>
#include <cstring>

namespace kvtest {

namespace {

// A runaway loop in the engine under test ends here instead of hanging.
constexpr int64_t kMaxGets = 5'000'000;

}  // namespace

std::string xm_check_bytes(const std::string& data, bool crc_mode) {
    if (!crc_mode) {
        // The sum wraps at 256: 128 bytes of 0x1A add up to 3328, which leaves 0.
        uint8_t sum = 0;
        for (char c : data)
            sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
        return std::string(1, static_cast<char>(sum));
    }
    uint16_t crc = 0;
    for (char c : data)
        crc = xm_crc16_update(crc, static_cast<uint8_t>(c));
    // The high byte of the CRC goes first.
    return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
}

std::string xm_wire_block(uint8_t number, const std::string& data, bool crc_mode) {
    std::string wire;
    wire.push_back(static_cast<char>(data.size() == 1024 ? XM_STX : XM_SOH));
    wire.push_back(static_cast<char>(number));
    // Number and complement add up to 255, so block 1 carries 254.
    wire.push_back(static_cast<char>(255 - number));
    return wire + data + xm_check_bytes(data, crc_mode);
}

std::vector<std::string> xm_blocks_of(const std::string& file, size_t size) {
    std::vector<std::string> out;
    // 300 bytes in blocks of 128 give three blocks, the last with 44 data bytes and 84 of fill. An
    // empty file gives no blocks, and size must not be 0 or the loop would not advance.
    for (size_t at = 0; at < file.size(); at += size) {
        std::string b = file.substr(at, size);
        b.resize(size, static_cast<char>(XM_FILL));
        out.push_back(b);
    }
    return out;
}

FakeXmLine* FakeXmLine::current = nullptr;

void FakeXmLine::push(const std::string& bytes) {
    // Without the cast, a byte of 0xFF would turn into -1 where char is signed and be taken for
    // kSilence.
    for (char c : bytes)
        inbound.push_back(static_cast<uint8_t>(c));
}

std::vector<std::string> FakeXmLine::texts() const {
    std::vector<std::string> out;
    for (const auto& p : progress) {
        if (p.has_text)
            out.push_back(p.text);
    }
    return out;
}

int FakeXmLine::count_text(const std::string& text) const {
    auto t = texts();
    return static_cast<int>(std::count(t.begin(), t.end(), text));
}

std::vector<int64_t> FakeXmLine::times_of(uint8_t byte) const {
    std::vector<int64_t> out;
    for (size_t i = 0; i < sent.size(); ++i) {
        if (static_cast<uint8_t>(sent[i]) == byte)
            out.push_back(sent_at[i]);
    }
    return out;
}

// Looks only at the tail, so the result turns false again if anything is sent after the sequence.
bool FakeXmLine::sent_cancel() const {
    const std::string seq = std::string(8, '\x18') + std::string(8, '\x08');
    return sent.size() >= seq.size() &&
           sent.compare(sent.size() - seq.size(), seq.size(), seq) == 0;
}

int16_t FakeXmLine::put_byte(uint8_t byte) {
    FakeXmLine* l = current;
    // With refuse_after at 3, three bytes are accepted and the fourth returns 1. A refused byte is
    // neither recorded nor shown to the peer.
    if (l->refuse_after >= 0 && static_cast<int64_t>(l->sent.size()) >= l->refuse_after)
        return 1;
    l->sent.push_back(static_cast<char>(byte));
    l->sent_at.push_back(l->now_ms);
    if (l->react)
        l->react(byte);
    return 0;
}

int16_t FakeXmLine::get_byte(int32_t timeout_ms, int16_t* error) {
    FakeXmLine* l = current;
    if (error != nullptr)
        *error = 0;
    // An empty queue, a silence marker and an exhausted call budget all count as a timeout. The
    // marker must be caught here, because -1 has the kLineError bit set too and would otherwise
    // come out as a damaged 0xFF.
    if (++l->gets > kMaxGets || l->inbound.empty() || l->inbound.front() == kSilence) {
        if (!l->inbound.empty())
            l->inbound.pop_front();
        l->now_ms += timeout_ms;
        return -1;
    }
    const int v = l->inbound.front();
    l->inbound.pop_front();
    // A queued 0x141 returns 0x41 with the error flag set.
    if (error != nullptr && (v & kLineError) != 0)
        *error = 1;
    return static_cast<int16_t>(v & 0xFF);
}

void FakeXmLine::show_progress(int32_t blocks, int32_t bytes, const char* text) {
    current->progress.push_back({blocks, bytes, text != nullptr, text != nullptr ? text : ""});
}

void FakeXmLine::drain_output() {
    ++current->drains;
}

XmodemFile MemoryFile::file() {
    XmodemFile f;
    // The engine reaches the data through this pointer, so the MemoryFile must stay in place for
    // as long as the returned XmodemFile is used.
    f.stream = this;
    f.read = [](void* stream, uint8_t* out, int32_t count, int16_t* error) -> int32_t {
        auto* m = static_cast<MemoryFile*>(stream);
        *error = 0;
        if (m->read_error) {
            *error = 1;
            return 0;
        }
        size_t n = std::min(static_cast<size_t>(count), m->data.size() - m->pos);
        const size_t error_at = static_cast<size_t>(m->read_error_at);
        // With read_error_at at 200 and reads of 128, the first read is whole, the second returns
        // 72 bytes with the error, and later ones return 0 with the error. At the plain end of
        // data the count is 0 without an error.
        if (m->read_error_at >= 0 && error_at < m->pos + n) {
            n = error_at > m->pos ? error_at - m->pos : 0;
            *error = 1;
        }
        std::memcpy(out, m->data.data() + m->pos, n);
        m->pos += n;
        return static_cast<int32_t>(n);
    };
    f.write = [](void* stream, const uint8_t* in, int32_t count) -> int32_t {
        auto* m = static_cast<MemoryFile*>(stream);
        int32_t n = count;
        // With a limit of 200, writes of 128 take 128, then 72, then 0; the short count is the
        // only sign of a full stream.
        if (m->write_limit >= 0)
            n = static_cast<int32_t>(
                std::min<int64_t>(count, m->write_limit - static_cast<int64_t>(m->written.size())));
        m->written.append(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
        return n;
    };
    return f;
}

ReceiverPeer::ReceiverPeer(FakeXmLine& line, uint8_t start)
    : out([&line](int v) { line.push_byte(v); }) {
    crc_mode = start == XM_CRC_REQUEST;
    // The order matters: the marker has to come before the start byte, or the drain would swallow
    // it.
    line.silence();  // the engine's drain ends on it
    line.push_byte(start);
    // The handler keeps this, so the peer must not be moved or destroyed while the line still
    // calls it.
    line.react = [this](uint8_t b) { take(b); };
}

ReceiverPeer::ReceiverPeer(std::function<void(int)> o, bool crc) : out(std::move(o)) {
    crc_mode = crc;
}

void ReceiverPeer::take(uint8_t byte) {
    // Control bytes count only between blocks; once a header is stored, an EOT value is ordinary
    // block data.
    if (pending_.empty()) {
        if (byte == XM_EOT) {
            // The callback gets the number of EOTs seen before this one, so returning XM_NAK for 0
            // and -1 afterwards refuses only the first.
            const int a = answer_eot ? answer_eot(eots) : -1;
            ++eots;
            if (a == -1)
                out(XM_ACK);
            else if (a >= 0)
                out(a);
            return;
        }
        if (byte != XM_SOH && byte != XM_STX)
            return;  // the cancel sequence and stray bytes
    }
    pending_.push_back(static_cast<char>(byte));
    const size_t len = static_cast<uint8_t>(pending_[0]) == XM_STX ? 1024 : 128;
    // Three header bytes, the data and the check: 133 bytes for a short block with CRC, 132 with a
    // checksum, 1029 for a long one with CRC.
    const size_t whole = 3 + len + (crc_mode ? 2 : 1);
    if (pending_.size() < whole)
        return;
    Block b;
    b.header = static_cast<uint8_t>(pending_[0]);
    b.number = static_cast<uint8_t>(pending_[1]);
    b.complement = static_cast<uint8_t>(pending_[2]);
    b.data = pending_.substr(3, len);
    // Only the check bytes decide the usual reply. Number and complement are kept for the test to
    // inspect and are not compared here.
    b.check_ok = pending_.substr(3 + len) == xm_check_bytes(b.data, crc_mode);
    pending_.clear();
    blocks.push_back(b);
    // The index counts arrivals, not block numbers, so a repeated block gets a new index.
    const int a = answer ? answer(static_cast<int>(blocks.size()) - 1) : -1;
    if (a == -1)
        out(b.check_ok ? XM_ACK : XM_NAK);
    else if (a == -2)
        out(FakeXmLine::kSilence);
    else if (a >= 0)
        out(a);
}

SenderPeer::SenderPeer(FakeXmLine& line, std::vector<std::string> b)
    : out([&line](const std::string& bytes) { line.push(bytes); }), blocks(std::move(b)) {
    // send_block indexes sendings by block, so the two vectors must keep the same length.
    sendings.assign(blocks.size(), 0);
    line.react = [this](uint8_t byte) { take(byte); };
}

SenderPeer::SenderPeer(std::function<void(const std::string&)> o, std::vector<std::string> b)
    : out(std::move(o)), blocks(std::move(b)) {
    sendings.assign(blocks.size(), 0);
}

void SenderPeer::send_block(size_t index) {
    // One step past the last block means EOT, which neither mangle nor the sending count sees.
    if (index >= blocks.size()) {
        out(std::string(1, static_cast<char>(XM_EOT)));
        return;
    }
    // Wire numbers start at 1 and wrap: index 255 goes out as block 0.
    std::string wire = xm_wire_block(static_cast<uint8_t>(index + 1), blocks[index], crc_mode);
    // mangle gets 0 for the first sending of a block and 1 for its first repeat, so a test can
    // damage just one of them.
    const int sending = sendings[index]++;
    if (mangle)
        wire = mangle(index, sending, wire);
    out(wire);
}

void SenderPeer::take(uint8_t byte) {
    // Compares with the previous byte before last_ is replaced, so the two CANs must be adjacent.
    // Once set, the flag stays set.
    cancelled = cancelled || (byte == XM_CAN && last_ == XM_CAN);
    last_ = byte;
    if (cancelled)
        return;
    if (!started) {
        // The first request accepted fixes the check type for the whole transfer. With ignore_crc
        // set, C falls through and the peer waits for a NAK.
        if (byte == XM_CRC_REQUEST && !ignore_crc) {
            crc_mode = true;
        } else if (byte == XM_NAK) {
            crc_mode = false;
        } else {
            return;
        }
        started = true;
        send_block(0);
        next = 1;
        return;
    }
    if (byte == XM_ACK) {
        // With two blocks, the start sends index 0 and leaves next at 1; the first ACK sends index
        // 1, the second sends the EOT and leaves next at 3, and the third stops here.
        if (next > blocks.size())
            return;  // the ACK of the EOT
        send_block(next++);
    } else if (byte == XM_NAK) {
        // Repeats whatever went out last without moving next; after the final block that is the
        // EOT.
        if (next >= 1)
            send_block(next - 1);
    }
}

}  // namespace kvtest
