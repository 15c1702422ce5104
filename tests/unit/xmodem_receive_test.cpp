// The XModem receiver on scripted byte streams: the start, the handshake
// steps with their time-outs, and every way a block can go wrong.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace {

using kvtest::FakeXmLine;
using kvtest::MemoryFile;
using kvtest::SenderPeer;
using kvtest::xm_blocks_of;
using kvtest::xm_wire_block;

std::string pattern(size_t n, int seed = 1) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 13 + static_cast<size_t>(seed)) & 0xFF));
    return s;
}

class XmodemReceive : public ::testing::Test {
  protected:
    void SetUp() override { FakeXmLine::current = &line; }
    void TearDown() override { FakeXmLine::current = nullptr; }
    int16_t receive() {
        XmodemFile f = file.file();
        return xm_receive(&f, FakeXmLine::put_byte, FakeXmLine::get_byte, FakeXmLine::show_progress,
                          nullptr);
    }
    std::string joined(const std::vector<std::string>& blocks) {
        std::string s;
        for (const auto& b : blocks)
            s += b;
        return s;
    }
    // Answers each C, NAK or ACK of the engine with the next item.
    void script(std::vector<std::string> items) {
        auto queue = std::make_shared<std::deque<std::string>>(items.begin(), items.end());
        line.react = [this, queue](uint8_t b) {
            if ((b == 'C' || b == XM_NAK || b == XM_ACK) && !queue->empty()) {
                line.push(queue->front());
                queue->pop_front();
            }
        };
    }
    FakeXmLine line;
    MemoryFile file;
};

TEST_F(XmodemReceive, WholeBlocksWithTheirFill) {
    struct Case {
        std::vector<std::string> blocks;
        bool ignore_crc;
    };
    std::vector<std::string> mixed = xm_blocks_of(pattern(2048), 1024);
    for (const auto& b : xm_blocks_of(pattern(300, 5), 128))
        mixed.push_back(b);
    const Case cases[] = {
        {xm_blocks_of(pattern(300), 128), false},  // 384 bytes, the last 84 fill
        {xm_blocks_of(pattern(300), 128), true},   // checksum
        {mixed, false},                            // 1K blocks ending in 128-byte ones
    };
    for (const Case& c : cases) {
        line = FakeXmLine();
        file = MemoryFile();
        SenderPeer peer(line, c.blocks);
        peer.ignore_crc = c.ignore_crc;
        EXPECT_EQ(receive(), 0);
        EXPECT_EQ(file.written, joined(c.blocks));
        EXPECT_EQ(peer.crc_mode, !c.ignore_crc);
        EXPECT_EQ(line.sent.back(), '\x06');
        EXPECT_EQ(line.texts().back(), "Transmission Successful");
        if (!c.blocks.empty()) {
            const auto& counts = line.progress[line.progress.size() - 2];
            EXPECT_EQ(counts.blocks, static_cast<int32_t>(c.blocks.size()));
            EXPECT_EQ(counts.bytes, static_cast<int32_t>(file.written.size()));
        }
    }
    // 300 bytes in 128-byte blocks: 384 with 84 fill bytes.
    const auto three = xm_blocks_of(pattern(300), 128);
    EXPECT_EQ(joined(three).substr(300), std::string(84, '\x1A'));
}

TEST_F(XmodemReceive, SenderIgnoringCGetsTenCThenNak) {
    SenderPeer peer(line, xm_blocks_of(pattern(100), 128));
    peer.ignore_crc = true;
    EXPECT_EQ(receive(), 0);
    const auto cs = line.times_of('C');
    ASSERT_EQ(cs.size(), 10u);
    for (size_t i = 1; i < cs.size(); ++i)
        EXPECT_EQ(cs[i] - cs[i - 1], 3000);
    EXPECT_EQ(line.times_of(XM_NAK).front() - cs.back(), 3000);
    EXPECT_FALSE(peer.crc_mode);
}

const std::string kCancel = std::string(8, '\x18') + std::string(8, '\x08');

TEST_F(XmodemReceive, SilentLineEndsAfter130Seconds) {
    EXPECT_EQ(receive(), 10);
    // Then the cancel sequence, in case a sender is there after all, and a
    // second of quiet.
    EXPECT_EQ(line.sent, std::string(10, 'C') + std::string(10, '\x15') + kCancel);
    EXPECT_EQ(line.now_ms, 1000 + 10 * 3000 + 10 * 10000 + 1000);
    const auto naks = line.times_of(XM_NAK);
    EXPECT_EQ(naks[1] - naks[0], 10000);
    EXPECT_EQ(line.count_text("Timed out waiting for SOH"), 2);
}

TEST_F(XmodemReceive, EotIsNotAStart) {
    line.react = [this](uint8_t b) {
        if (b == 'C' || b == XM_NAK)
            line.push_byte(XM_EOT);
    };
    EXPECT_EQ(receive(), 10);
    EXPECT_EQ(line.sent, std::string(10, 'C') + std::string(10, '\x15') + kCancel);
    EXPECT_TRUE(file.written.empty());
}

// A receiver that gives up while the sender is still talking (a block's
// first byte lost on a noisy line: every later byte of the block uses up a
// try, and each ACK sent again makes the sender send more) tells it to
// stop, and takes in what it still sends until the line is quiet.
TEST_F(XmodemReceive, GivingUpStopsTheSenderAndSwallowsWhatItStillSends) {
    const auto blocks = xm_blocks_of(std::string(5000, 'x'), 1024);
    SenderPeer peer(line, blocks);
    peer.mangle = [](size_t index, int sending, const std::string& wire) {
        return index == 4 && sending == 0 ? wire.substr(1) : wire;
    };
    EXPECT_EQ(receive(), 10);
    EXPECT_EQ(line.texts().back(), "Timed out waiting for SOH");
    ASSERT_GE(line.sent.size(), 17u);
    EXPECT_EQ(line.sent.substr(line.sent.size() - 17), "\x06" + kCancel);
    EXPECT_TRUE(peer.cancelled);
    EXPECT_TRUE(line.inbound.empty());  // the blocks sent for the NAKs, swallowed
    EXPECT_EQ(line.now_ms - line.sent_at.back(), 1000);
    EXPECT_EQ(file.written, joined({blocks[0], blocks[1], blocks[2], blocks[3]}));
}

// A bad block is reported, the line drained and the block asked for again;
// the good repeat is written once.
TEST_F(XmodemReceive, BadBlocksAreAskedForAgain) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> mangle;
        int16_t code;
    };
    auto flip = [](size_t at) {
        return [at](const std::string& w) {
            std::string m = w;
            m[at] = static_cast<char>(m[at] ^ 0x01);
            return m;
        };
    };
    auto cut = [](size_t keep) {
        return [keep](const std::string& w) { return w.substr(0, keep); };
    };
    const Case cases[] = {
        {"complement", flip(2), 14},    {"data byte", flip(50), 15},
        {"crc high", flip(131), 15},    {"crc low", flip(132), 15},
        {"no number", cut(1), 21},      {"no complement", cut(2), 22},
        {"data missing", cut(100), 23}, {"no crc high", cut(131), 24},
        {"no crc low", cut(132), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line = FakeXmLine();
        file = MemoryFile();
        const auto blocks = xm_blocks_of(pattern(200), 128);
        SenderPeer peer(line, blocks);
        peer.mangle = [&](size_t index, int sending, const std::string& wire) {
            return index == 1 && sending == 0 ? c.mangle(wire) : wire;
        };
        EXPECT_EQ(receive(), 0);
        EXPECT_EQ(file.written, joined(blocks));
        EXPECT_EQ(line.count_text(xm_result_text(c.code)), 1);
        EXPECT_EQ(peer.sendings[1], 2);
        // Drain, then NAK: no byte of the bad block is left to start a block.
        EXPECT_EQ(line.times_of(XM_NAK).size(), 1u);
    }
}

TEST_F(XmodemReceive, ChecksumModeFaults) {
    const auto blocks = xm_blocks_of(pattern(100), 128);
    SenderPeer peer(line, blocks);
    peer.ignore_crc = true;
    peer.mangle = [](size_t, int sending, const std::string& wire) {
        std::string m = wire;
        if (sending == 0)
            m[131] = static_cast<char>(m[131] + 1);
        else if (sending == 1)
            m.resize(131);  // no checksum
        return m;
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(line.count_text("Checksum is incorrect"), 1);
    EXPECT_EQ(line.count_text("Timed out waiting for data"), 1);
    EXPECT_EQ(file.written, joined(blocks));
}

TEST_F(XmodemReceive, LineErrorInsideABlockAsksAgain) {
    const auto blocks = xm_blocks_of(pattern(100), 128);
    SenderPeer peer(line, blocks);
    peer.mangle = [this](size_t, int sending, const std::string& wire) {
        if (sending > 0)
            return wire;
        line.push(wire.substr(0, 10));
        line.push_byte(static_cast<uint8_t>(wire[10]) | FakeXmLine::kLineError);
        return wire.substr(11);
    };
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(line.count_text("Received character error"), 1);
    EXPECT_EQ(file.written, joined(blocks));
}

// A repeat of the last block (its ACK was lost) and a stray byte between
// blocks are both answered with ACK; nothing is written twice.
TEST_F(XmodemReceive, RepeatAndStrayByteGetAnAck) {
    const auto blocks = xm_blocks_of(pattern(200), 128);
    for (const std::string& between : {xm_wire_block(1, blocks[0], true), std::string("Z")}) {
        line = FakeXmLine();
        file = MemoryFile();
        script({xm_wire_block(1, blocks[0], true), between, xm_wire_block(2, blocks[1], true),
                "\x04"});
        EXPECT_EQ(receive(), 0);
        EXPECT_EQ(file.written, joined(blocks));
        EXPECT_EQ(line.times_of(XM_ACK).size(), 4u);
        EXPECT_EQ(line.progress[line.progress.size() - 2].blocks, 2);
    }
}

TEST_F(XmodemReceive, NumbersWrapAndOutOfSequenceCancels) {
    // 257 blocks: numbers 1..255, 0, 1.
    const auto many = xm_blocks_of(pattern(257 * 128), 128);
    SenderPeer peer(line, many);
    EXPECT_EQ(receive(), 0);
    EXPECT_EQ(file.written.size(), 257u * 128);

    struct Case {
        uint8_t first_number;
        int16_t result;
    };
    for (const Case& c : {Case{0, 17}, Case{2, 17}}) {
        line = FakeXmLine();
        file = MemoryFile();
        const auto blocks = xm_blocks_of(pattern(10), 128);
        SenderPeer bad(line, blocks);
        bad.mangle = [&](size_t, int, const std::string&) {
            return xm_wire_block(c.first_number, blocks[0], true);
        };
        EXPECT_EQ(receive(), c.result);
        EXPECT_TRUE(line.sent_cancel());
        EXPECT_TRUE(file.written.empty());
    }
}

TEST_F(XmodemReceive, CancelBySender) {
    struct Case {
        std::vector<int> after_can;
        int16_t result;
    };
    // Each ends with the cancel sequence: a lone CAN may be noise in a
    // sender that goes on.
    const Case cases[] = {
        {{XM_CAN}, 4},
        {{FakeXmLine::kSilence}, 13},
        {{'X'}, 13},
    };
    for (const Case& c : cases) {
        line = FakeXmLine();
        file = MemoryFile();
        line.react = [&](uint8_t b) {
            if (b == 'C') {
                line.push_byte(XM_CAN);
                for (int v : c.after_can)
                    line.push_byte(v);
            }
        };
        EXPECT_EQ(receive(), c.result);
        EXPECT_EQ(line.sent, "C" + kCancel);
    }
}

TEST_F(XmodemReceive, ShortWriteCancels) {
    file.write_limit = 200;
    SenderPeer peer(line, xm_blocks_of(pattern(500), 128));
    XmodemFile f = file.file();
    EXPECT_EQ(xm_receive(&f, FakeXmLine::put_byte, FakeXmLine::get_byte, FakeXmLine::show_progress,
                         nullptr),
              7);
    EXPECT_TRUE(line.sent_cancel());
    EXPECT_EQ(line.texts().back(), "Error writing the file");
    EXPECT_EQ(line.progress[line.progress.size() - 2].bytes, 200);
}

TEST_F(XmodemReceive, RefusedByteAndAbort) {
    line.refuse_after = 0;
    EXPECT_EQ(receive(), 19);
    line = FakeXmLine();
    XmodemFile f = file.file();
    EXPECT_EQ(xm_receive(&f, FakeXmLine::put_byte, FakeXmLine::get_byte, FakeXmLine::show_progress,
                         [] { return static_cast<int16_t>(1); }),
              5);
    EXPECT_EQ(line.sent, std::string(8, '\x18') + std::string(8, '\x08'));
}

// Random bytes from the far end: every run ends with a code in bounded fake
// time and writes only whole blocks.
TEST_F(XmodemReceive, RandomStreamEndsInBoundedTime) {
    std::mt19937 rng(12345);
    for (int run = 0; run < 200; ++run) {
        line = FakeXmLine();
        file = MemoryFile();
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> pick(0, 9);
        line.react = [&](uint8_t) {
            const int n = byte(rng) % 40;
            for (int i = 0; i < n; ++i) {
                int v = byte(rng);
                if (pick(rng) == 0)
                    v = pick(rng) < 5 ? XM_SOH : XM_CAN;
                line.push_byte(v);
            }
        };
        const int16_t code = receive();
        EXPECT_GE(code, 0);
        EXPECT_LT(code, kXmResultCount);
        EXPECT_EQ(file.written.size() % 128, 0u);
        EXPECT_LT(line.now_ms, 24LL * 3600 * 1000);
    }
}

}  // namespace
