// The XModem engine's shared pieces and its sender, on scripted byte streams
// with a fake clock that moves only when get_byte times out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/xmodem_peer.h"
#include "xmodem/xmodem.h"

namespace {

using kvtest::FakeXmLine;
using kvtest::MemoryFile;
using kvtest::ReceiverPeer;

// Runs the XModem sender against a fake line and checks the bytes it sends, the texts and counts
// it shows and its result code. The engine takes plain function pointers, so FakeXmLine's
// callbacks find their object through the static current, which SetUp points at this fixture's
// line and TearDown clears. A ReceiverPeer plays the far end: it queues its start byte when built,
// records the blocks it gets and answers each as the test's answer and answer_eot tell it. Tests
// that loop over cases assign a fresh FakeXmLine to the same object, so current stays valid, and
// must do so before they build the peer.
class XmodemFixture : public ::testing::Test {
  protected:
    void SetUp() override { FakeXmLine::current = &line; }
    void TearDown() override { FakeXmLine::current = nullptr; }
    int16_t send(int16_t block_size) {
        XmodemFile f = file.file();
        return xm_send(block_size, &f, FakeXmLine::put_byte, FakeXmLine::get_byte,
                       FakeXmLine::show_progress, nullptr, FakeXmLine::drain_output);
    }
    FakeXmLine line;
    MemoryFile file;
};

// The bytes run 3, 10, 17 and so on, and repeat after 256. Neighbouring 128-byte blocks therefore
// differ, and a block sent twice or left out shows in the data.
std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return s;
}

TEST(XmodemCheck, PublishedCheckValues) {
    auto crc_of = [](const std::string& s) {
        uint16_t crc = 0;
        for (char c : s)
            crc = xm_crc16_update(crc, static_cast<uint8_t>(c));
        return crc;
    };
    // The CRC starts at 0 and takes the bytes in order, with no extra zero bytes fed in at the
    // end.
    EXPECT_EQ(crc_of("123456789"), 0x31C3);
    EXPECT_EQ(crc_of("abc"), 0x9DD6);
    // The checksum is the low byte of the sum: 97 + 98 + 99 = 294 = 0x126, so 0x26.
    EXPECT_EQ(kvtest::xm_check_bytes("abc", false), std::string(1, '\x26'));
}

TEST_F(XmodemFixture, ReportShowsTheTextWithoutCounts) {
    XmodemLink link;
    link.show_progress = FakeXmLine::show_progress;
    // xm_report hands back the code it was given, so a caller can report and return in one step.
    // Counts of -1 mark an update that carries text only.
    EXPECT_EQ(xm_report(0, &link), 0);
    EXPECT_EQ(xm_report(24, &link), 24);
    ASSERT_EQ(line.progress.size(), 2u);
    EXPECT_EQ(line.progress[0].blocks, -1);
    EXPECT_EQ(line.progress[0].bytes, -1);
    EXPECT_EQ(line.progress[0].text, "Transmission Successful");
    EXPECT_EQ(line.progress[1].text, "Timed out waiting for data - line 487");
}

TEST_F(XmodemFixture, MissingOperationsEndBeforeAnythingIsSent) {
    XmodemFile f = file.file();
    EXPECT_EQ(xm_send(128, &f, nullptr, FakeXmLine::get_byte, FakeXmLine::show_progress, nullptr,
                      nullptr),
              1);
    // Both functions are missing here, and the result is 1: the transmit pointer is checked before
    // the receive pointer.
    EXPECT_EQ(xm_receive(&f, nullptr, nullptr, FakeXmLine::show_progress, nullptr), 1);
    EXPECT_EQ(xm_send(128, &f, FakeXmLine::put_byte, nullptr, FakeXmLine::show_progress, nullptr,
                      nullptr),
              2);
    EXPECT_EQ(xm_receive(&f, FakeXmLine::put_byte, nullptr, FakeXmLine::show_progress, nullptr), 2);
    EXPECT_EQ(line.texts(), (std::vector<std::string>{
                                "NULL Transmit function pointer", "NULL Transmit function pointer",
                                "NULL Receive function pointer", "NULL Receive function pointer"}));
    EXPECT_EQ(line.progress[0].blocks, -1);
    EXPECT_TRUE(line.sent.empty());
    // Not even the start-up drain may read from the line before the pointers are checked.
    EXPECT_EQ(line.gets, 0);
}

TEST_F(XmodemFixture, RunsWithoutDisplayOrAbortCheck) {
    file.data = pattern(200);
    ReceiverPeer peer(line, 'C');
    XmodemFile f = file.file();
    // The three null pointers are the display, the abort check and the output drain; all are
    // optional.
    EXPECT_EQ(
        xm_send(128, &f, FakeXmLine::put_byte, FakeXmLine::get_byte, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(peer.blocks.size(), 2u);
}

// Sizes, block sizes and check modes: what goes on the wire.
TEST_F(XmodemFixture, BlocksOnTheWire) {
    struct Case {
        size_t size;
        int16_t block_size;
        uint8_t start;
        size_t blocks;
        size_t wire_block;  // bytes of one block on the wire
    };
    // A block on the wire is 3 header bytes, the data, then 2 CRC bytes or 1 checksum byte: 128 +
    // 5 = 133, 128 + 4 = 132, 1024 + 5 = 1029. A block size other than 1024, such as 77, is sent
    // as 128, so 129 bytes take two blocks.
    const Case cases[] = {
        {0, 128, 'C', 0, 133},      {256, 128, 'C', 2, 133},    {300, 128, 'C', 3, 133},
        {300, 128, XM_NAK, 3, 132}, {1500, 1024, 'C', 2, 1029}, {1024, 1024, 'C', 1, 1029},
        {129, 77, 'C', 2, 133},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, block " << c.block_size);
        line = FakeXmLine();
        file = MemoryFile();
        file.data = pattern(c.size);
        ReceiverPeer peer(line, c.start);
        EXPECT_EQ(send(c.block_size), 0);
        ASSERT_EQ(peer.blocks.size(), c.blocks);
        EXPECT_EQ(line.sent.size(), c.blocks * c.wire_block + 1);  // and the EOT
        EXPECT_EQ(line.sent.back(), '\x04');
        // The output is drained once for the whole transfer, not once per block.
        EXPECT_EQ(line.drains, 1);
        std::string got;
        for (size_t i = 0; i < peer.blocks.size(); ++i) {
            const auto& b = peer.blocks[i];
            EXPECT_TRUE(b.check_ok);
            EXPECT_EQ(b.header, c.block_size == 1024 ? XM_STX : XM_SOH);
            // No case here has more than three blocks, so the number needs no wrap;
            // BlockNumbersWrapFrom255To0 covers that.
            EXPECT_EQ(b.number, i + 1);
            EXPECT_EQ(b.complement, 255 - (i + 1));
            got += b.data;
        }
        const size_t len = c.block_size == 1024 ? 1024 : 128;
        std::string expected = file.data;
        // The last block is filled up with 0x1A: 300 bytes become 384, with 84 of fill.
        expected.resize(c.blocks * len, '\x1A');
        EXPECT_EQ(got, expected);
        const auto& last = line.progress.back();
        EXPECT_EQ(last.text, "Transmission Successful");
        // The last count update before it.
        const auto& counts = line.progress[line.progress.size() - 2];
        // An empty file sends no block, so there is no count update to look at.
        if (c.blocks > 0) {
            EXPECT_EQ(counts.blocks, static_cast<int32_t>(c.blocks));
            // The byte count includes the fill, so it is 384 for a 300-byte file.
            EXPECT_EQ(counts.bytes, static_cast<int32_t>(c.blocks * len));
            EXPECT_FALSE(counts.has_text);
        }
        EXPECT_EQ(line.progress.front().text, "");
        EXPECT_EQ(line.progress.front().blocks, 0);
    }
}

TEST_F(XmodemFixture, BlockNumbersWrapFrom255To0) {
    file.data = pattern(257 * 128);
    ReceiverPeer peer(line, 'C');
    EXPECT_EQ(send(128), 0);
    ASSERT_EQ(peer.blocks.size(), 257u);
    // Index 254 holds block 255, as numbering starts at 1. The next is 0, not 1, with complement
    // 255.
    EXPECT_EQ(peer.blocks[254].number, 255);
    EXPECT_EQ(peer.blocks[255].number, 0);
    EXPECT_EQ(peer.blocks[255].complement, 255);
    EXPECT_EQ(peer.blocks[256].number, 1);
}

// The start-up wait: what the receiver sends before its request.
TEST_F(XmodemFixture, StartUpBytes) {
    struct Case {
        std::vector<int> bytes;  // after the drain's silence
        int16_t result;
        bool cancel;
        bool crc;  // mode of the blocks, when they went out
    };
    const int kErr = FakeXmLine::kLineError;
    // Two CANs in a row cancel, but here a byte between them resets the count. At most ten bytes
    // are looked at: a C in tenth place still starts the transfer, one in eleventh place comes too
    // late. The start byte, C or NAK, picks CRC or checksum.
    const Case cases[] = {
        {{XM_CAN, 'C'}, 0, false, true},
        {{XM_CAN, 'X', XM_CAN, XM_NAK}, 0, false, false},
        {{XM_CAN, XM_CAN}, 3, true, false},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9', 'C'}, 0, false, true},
        // The receiver is talking, so it is told to stop.
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'C'}, 9, true, false},
        {{'C' | kErr}, 18, true, false},
        {{FakeXmLine::kSilence}, 9, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case result " << c.result);
        line = FakeXmLine();
        file = MemoryFile();
        file.data = pattern(10);
        ReceiverPeer peer(line, 'C');
        // Only the C goes; the silence queued ahead of it must stay, because the start-up drain
        // uses it up.
        line.inbound.pop_back();  // this case's bytes instead of the C
        for (int b : c.bytes)
            line.push_byte(b);
        // The peer was built for C, so it must be told which check to expect when the case starts
        // with NAK.
        peer.crc_mode = c.crc;
        EXPECT_EQ(send(128), c.result);
        EXPECT_EQ(line.sent_cancel(), c.cancel);
        if (c.result == 0) {
            ASSERT_EQ(peer.blocks.size(), 1u);
            EXPECT_TRUE(peer.blocks[0].check_ok);
        } else {
            EXPECT_TRUE(peer.blocks.empty());
            EXPECT_EQ(line.texts().back(), xm_result_text(c.result));
        }
    }
}

TEST_F(XmodemFixture, SilentStartEndsAfterSixtySeconds) {
    file.data = pattern(10);
    // One silence ends the drain after 1 second, the other lets the 60-second wait for a start
    // byte run out.
    line.silence();
    line.silence();
    EXPECT_EQ(send(128), 9);
    // The drain, the minute, then the cancel sequence and a second of quiet.
    EXPECT_EQ(line.now_ms, 1000 + 60000 + 1000);
    EXPECT_TRUE(line.sent_cancel());
}

TEST_F(XmodemFixture, ElevenNaksEndTheTransfer) {
    file.data = pattern(100);
    ReceiverPeer peer(line, XM_NAK);
    peer.answer = [](int) { return XM_NAK; };
    EXPECT_EQ(send(128), 8);
    // The first sending and ten repeats. A NAK uses up a try just as a time-out does.
    EXPECT_EQ(peer.blocks.size(), 11u);
    EXPECT_EQ(line.count_text("Block NAK Received"), 11);
    EXPECT_EQ(line.texts().back(), "Timed out waiting for data pack ACK");
    EXPECT_TRUE(line.sent_cancel());
    // After a block that never got through, an EOT would tell the receiver that the file is
    // complete.
    EXPECT_EQ(line.times_of(XM_EOT).size(), 0u);
}

TEST_F(XmodemFixture, UnansweredBlockIsSentElevenTimesTenSecondsApart) {
    file.data = pattern(100);
    ReceiverPeer peer(line, 'C');
    // An answer of -2 is silence, so each wait for the ACK runs to its time-out.
    peer.answer = [](int) { return -2; };
    EXPECT_EQ(send(128), 8);
    ASSERT_EQ(peer.blocks.size(), 11u);
    // Eleven blocks of 133 bytes and the 16 bytes of the cancel sequence. Byte i * 133 is thus the
    // first of sending i, and its time shows when that sending began.
    ASSERT_EQ(line.sent.size(), 11u * 133 + 16);
    for (size_t i = 1; i < 11; ++i)
        EXPECT_EQ(line.sent_at[i * 133] - line.sent_at[(i - 1) * 133], 10000);
    EXPECT_TRUE(line.sent_cancel());
}

TEST_F(XmodemFixture, RepliesWhileWaitingForAck) {
    struct Case {
        std::vector<int> replies;  // to the first sending
        int16_t result;
        size_t sendings;
    };
    const int kErr = FakeXmLine::kLineError;
    // Unlike at start-up, a byte between two CANs does not reset their count here. An ACK that
    // carries the line error flag does not count as an ACK; the clean one after it does.
    const Case cases[] = {
        {{XM_CAN, 'X', XM_CAN}, 3, 1},            // other bytes do not reset the count
        {{'X', 'Y', XM_ACK}, 0, 1},               // ignored
        {{XM_ACK | kErr, XM_CAN, XM_ACK}, 0, 1},  // flagged byte reported, single CAN
        {{FakeXmLine::kSilence, XM_ACK}, 0, 2},   // one time-out, sent again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "result " << c.result);
        line = FakeXmLine();
        file = MemoryFile();
        file.data = pattern(100);
        ReceiverPeer peer(line, 'C');
        peer.answer = [&](int sending) {
            if (sending == 0) {
                for (int r : c.replies)
                    line.push_byte(r);
                // The replies are already queued, so the peer must add none of its own; later
                // sendings get a plain ACK through -1.
                return -3;  // nothing more
            }
            return -1;
        };
        EXPECT_EQ(send(128), c.result);
        EXPECT_EQ(peer.blocks.size(), c.sendings);
        EXPECT_EQ(line.sent_cancel(), c.result == 3);
    }
}

TEST_F(XmodemFixture, EndOfFile) {
    file.data = pattern(10);
    ReceiverPeer peer(line, 'C');
    // Neither a NAK nor a stray byte ends the transfer: both make the sender repeat the EOT, and
    // the third one is acknowledged.
    peer.answer_eot = [](int eot) { return eot == 0 ? XM_NAK : eot == 1 ? 'Z' : -1; };
    EXPECT_EQ(send(128), 0);
    EXPECT_EQ(peer.eots, 3);

    line = FakeXmLine();
    file = MemoryFile();
    file.data = pattern(10);
    ReceiverPeer silent(line, 'C');
    silent.answer_eot = [](int) { return -2; };
    const int64_t before = line.now_ms;
    EXPECT_EQ(send(128), 12);
    // A receiver that may still be waiting for data is told to stop.
    EXPECT_EQ(line.now_ms - before, 1000 + 60000 + 1000);
    EXPECT_TRUE(line.sent_cancel());
    // The cancel sequence is the last 16 bytes, so the byte before it is the last EOT.
    EXPECT_EQ(line.sent[line.sent.size() - 17], '\x04');
    EXPECT_EQ(line.progress[line.progress.size() - 2].blocks, 1);  // the block went through
}

TEST_F(XmodemFixture, EmptyFileIsOnlyAnEot) {
    ReceiverPeer peer(line, 'C');
    EXPECT_EQ(send(1024), 0);
    // The receiver's request is still awaited, but no block of fill is sent, even with a block
    // size of 1024.
    EXPECT_EQ(line.sent, "\x04");
    EXPECT_EQ(line.progress.front().blocks, 0);
}

TEST_F(XmodemFixture, ReadErrorAndRefusedByte) {
    file.data = pattern(10);
    // A failing read must not pass for the end of the file, or the receiver would keep a short
    // file as complete.
    file.read_error = true;
    ReceiverPeer peer(line, 'C');
    EXPECT_EQ(send(128), 6);
    EXPECT_TRUE(line.sent_cancel());

    line = FakeXmLine();
    file = MemoryFile();
    file.data = pattern(300);
    ReceiverPeer refused(line, 'C');
    // The first block takes 133 bytes, so the line refuses after 7 bytes of the second.
    line.refuse_after = 140;  // inside the second block
    EXPECT_EQ(send(128), 19);
    // Nothing follows the refused byte, not even the cancel sequence, since the line takes no
    // more.
    EXPECT_EQ(line.sent.size(), 140u);
    EXPECT_EQ(line.texts().back(), "Modem is not online");
}

TEST_F(XmodemFixture, AbortBeforeASending) {
    file.data = pattern(10);
    ReceiverPeer peer(line, 'C');
    XmodemFile f = file.file();
    EXPECT_EQ(xm_send(
                  128, &f, FakeXmLine::put_byte, FakeXmLine::get_byte, FakeXmLine::show_progress,
                  [] { return static_cast<int16_t>(1); }, nullptr),
              5);
    // The abort check is asked before the first block goes out, so the receiver gets the cancel
    // sequence and nothing else.
    EXPECT_TRUE(peer.blocks.empty());
    EXPECT_EQ(line.sent, std::string(8, '\x18') + std::string(8, '\x08'));
}

}  // namespace
