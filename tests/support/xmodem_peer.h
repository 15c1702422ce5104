// A scripted byte stream for the XModem engine and the far ends it talks to:
// the engine's four operations bound to one fake line with a fake clock that
// moves only when get_byte times out, plus small XModem peers that react to
// what the engine sends. No machine, no real time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "xmodem/xmodem.h"

namespace kvtest {

// The CRC or checksum bytes of a block's data, as they go on the wire.
std::string xm_check_bytes(const std::string& data, bool crc_mode);
// A whole block on the wire: header, number, complement, data, check.
std::string xm_wire_block(uint8_t number, const std::string& data, bool crc_mode);

struct FakeXmLine {
    // What get_byte hands out, in order. kSilence makes one call time out;
    // a byte with kLineError set comes with the error flag.
    static constexpr int kSilence = -1;
    static constexpr int kLineError = 0x100;
    std::deque<int> inbound;
    // Every byte put_byte accepted, with the fake time it went out.
    std::string sent;
    std::vector<int64_t> sent_at;
    int64_t now_ms = 0;
    // put_byte refuses once this many bytes have been accepted (-1: never).
    int64_t refuse_after = -1;
    // Reacts to each byte put (a peer).
    std::function<void(uint8_t)> react;
    struct Progress {
        int32_t blocks;
        int32_t bytes;
        bool has_text;
        std::string text;
    };
    std::vector<Progress> progress;
    int64_t gets = 0;
    int drains = 0;

    void push(const std::string& bytes);
    void push_byte(int value) { inbound.push_back(value); }
    void silence() { inbound.push_back(kSilence); }
    // The status texts shown, in order.
    std::vector<std::string> texts() const;
    int count_text(const std::string& text) const;
    // The fake times at which `byte` was sent.
    std::vector<int64_t> times_of(uint8_t byte) const;
    // Ends with the cancel sequence (eight CAN, eight BS).
    bool sent_cancel() const;

    // The installed line the operations below work on.
    static FakeXmLine* current;
    static int16_t put_byte(uint8_t byte);
    static int16_t get_byte(int32_t timeout_ms, int16_t* error);
    static void show_progress(int32_t blocks, int32_t bytes, const char* text);
    static void drain_output();
};

// An XmodemFile over a string: reads from `data`, appends to `written`.
struct MemoryFile {
    std::string data;
    size_t pos = 0;
    std::string written;
    bool read_error = false;  // reads report an error
    int64_t read_error_at =
        -1;                    // a read that reaches this byte of `data` stops there with an error
    int64_t write_limit = -1;  // the stream takes at most this many bytes in all
    XmodemFile file();
};

// A receiving far end for the sender: starts with `start` and acknowledges
// every well-formed block and the EOT; `answer` may replace the reply to a
// block (by sending index from 0): a byte, -1 for the usual ACK (NAK when the
// check failed), -2 for silence, any other negative value for nothing.
struct ReceiverPeer {
    // On the fake line, starting with `start` after the engine's drain.
    ReceiverPeer(FakeXmLine& line, uint8_t start);
    // Anywhere else: the peer's bytes go to `out` (FakeXmLine::kSilence for
    // a reply left out), the engine's bytes come to take().
    ReceiverPeer(std::function<void(int)> out, bool crc);
    void take(uint8_t byte);
    std::function<void(int)> out;
    bool crc_mode = true;
    struct Block {
        uint8_t header;
        uint8_t number;
        uint8_t complement;
        std::string data;
        bool check_ok;
    };
    std::vector<Block> blocks;  // every block seen, repeats included
    int eots = 0;
    std::function<int(int sending)> answer;
    std::function<int(int eot)> answer_eot;  // -1 ACK, -2 silence, else that byte

  private:
    std::string pending_;
};

// A sending far end for the receiver: answers C (CRC) or NAK (checksum) at
// the start with the first block, ACK with the next block or EOT, NAK with
// the block again. `blocks` are the data of each block (128 or 1024 long).
struct SenderPeer {
    SenderPeer(FakeXmLine& line, std::vector<std::string> blocks);
    SenderPeer(std::function<void(const std::string&)> out, std::vector<std::string> blocks);
    void take(uint8_t byte);
    std::function<void(const std::string&)> out;
    std::vector<std::string> blocks;
    bool ignore_crc = false;  // answers only NAK at the start
    bool crc_mode = true;
    size_t next = 0;  // block to send on the next ACK
    bool started = false;
    // May replace what goes out for block `index` (0-based) on its `sending`.
    std::function<std::string(size_t index, int sending, const std::string& wire)> mangle;
    std::vector<int> sendings;
    // Two CAN in a row stop the peer for good, as they stop a real sender.
    bool cancelled = false;

  private:
    void send_block(size_t index);
    uint8_t last_ = 0;
};

// The data of a file cut into blocks of `size`, the last one filled with 0x1A.
std::vector<std::string> xm_blocks_of(const std::string& file, size_t size);

}  // namespace kvtest
