// The far end of a fuzzed XModem transfer: the fuzz input becomes what the
// engine receives on the fake line of the test support, whose clock moves
// only when a read times out, so every time-out is immediate. The engine's
// operations are wrapped to catch an engine that does not end: once the
// script has run out the line stays quiet, and the engine must give up
// within a few reads; it never puts more than a block and a cancel
// sequence per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace xmfuzz {

// The script's tokens. Any other byte below kFirstBlock is sent as it is.
constexpr uint8_t kSilence = 0xF0;    // one read times out
constexpr uint8_t kLineError = 0xF1;  // the next byte comes with a line error
constexpr uint8_t kLiteral = 0xF2;    // the next byte is sent as it is
// kFirstBlock..0xFF, SPEC, FILL [, NUMBER]: a whole block on the wire.
// SPEC bit 0: 1024 bytes (else 128); bit 1: checksum (else CRC); bit 2: the
// last check byte is wrong; bits 3-4: its number is the next new one, the
// last one again, NUMBER, or one past the next; bits 5-7: the step of the
// data pattern that starts at FILL.
constexpr uint8_t kFirstBlock = 0xF3;

// The line never holds more than this (a block token expands 300 times).
constexpr size_t kMaxInbound = 64 * 1024;
// Reads on a quiet line after the script ran out, before the engine must
// have given up (its longest wait is about a dozen reads).
constexpr int64_t kQuietReads = 64;
constexpr int64_t kPutsPerRead = 1100;

struct Input {
    const uint8_t* data;
    size_t size;
    bool take(uint8_t* b) {
        if (size == 0)
            return false;
        *b = *data++;
        --size;
        return true;
    }
    uint8_t next_or(uint8_t fallback) {
        uint8_t b = fallback;
        take(&b);
        return b;
    }
};

struct FarEnd {
    kvtest::FakeXmLine line;
    std::string sent;  // every byte the script puts on the line, in order
    int64_t quiet_reads = 0;
    int64_t reads = 0;
    int64_t puts = 0;
    int64_t abort_at = 0;  // the check_abort call that says stop (0: never)
    int64_t abort_checks = 0;
    // How much the engine had put at a read, for every read after a put.
    std::vector<size_t> read_marks;

    // Turns the rest of `in` into what the engine will receive.
    void script(Input in) {
        uint8_t next_number = 1;
        uint8_t last_number = 0;
        uint8_t t = 0;
        while (line.inbound.size() < kMaxInbound && in.take(&t)) {
            if (t == kSilence) {
                line.silence();
            } else if (t == kLineError) {
                push(in.next_or(0), kvtest::FakeXmLine::kLineError);
            } else if (t == kLiteral) {
                push(in.next_or(0), 0);
            } else if (t >= kFirstBlock) {
                // The block's shape: bit 0 long, bit 1 checksum (else CRC),
                // bit 2 a broken check, bits 3-4 its number, bits 5-7 the
                // step between its data bytes.
                const uint8_t shape = in.next_or(0);
                const uint8_t fill = in.next_or(0);
                uint8_t number = next_number;
                switch ((shape >> 3) & 3) {
                    case 0:
                        next_number = static_cast<uint8_t>(next_number + 1);
                        break;
                    case 1:
                        number = last_number;
                        break;
                    case 2:
                        number = in.next_or(0);
                        break;
                    default:
                        number = static_cast<uint8_t>(next_number + 1);
                        break;
                }
                last_number = number;
                std::string data((shape & 1) != 0 ? kXmLongBlock : kXmShortBlock, '\0');
                for (size_t i = 0; i < data.size(); ++i)
                    data[i] = static_cast<char>(fill + i * (shape >> 5));
                std::string wire = kvtest::xm_wire_block(number, data, (shape & 2) == 0);
                if ((shape & 4) != 0)
                    wire.back() = static_cast<char>(wire.back() ^ 0x55);
                line.push(wire);
                sent += wire;
            } else {
                push(t, 0);
            }
        }
    }

    void push(uint8_t b, int flags) {
        line.push_byte(b | flags);
        sent.push_back(static_cast<char>(b));
    }
};

inline FarEnd* far_end = nullptr;

inline int16_t get_byte(int32_t timeout_ms, int16_t* error) {
    FarEnd& f = *far_end;
    ++f.reads;
    if (f.read_marks.empty() || f.read_marks.back() != f.line.sent.size())
        f.read_marks.push_back(f.line.sent.size());
    if (f.line.inbound.empty() && ++f.quiet_reads > kQuietReads)
        __builtin_trap();  // the engine goes on waiting on a quiet line
    return kvtest::FakeXmLine::get_byte(timeout_ms, error);
}

inline int16_t put_byte(uint8_t byte) {
    FarEnd& f = *far_end;
    if (++f.puts > (f.reads + 1) * kPutsPerRead)
        __builtin_trap();  // the engine talks on without listening
    return kvtest::FakeXmLine::put_byte(byte);
}

inline int16_t check_abort() {
    FarEnd& f = *far_end;
    return ++f.abort_checks == f.abort_at ? 1 : 0;
}

// A result the engine may give at all.
inline void require_result(int16_t code) {
    if (code < 0 || code >= kXmResultCount || xm_result_text(code)[0] == '\0')
        __builtin_trap();
}

}  // namespace xmfuzz
