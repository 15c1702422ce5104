// The sending side: driven by the receiver's replies, one block at a time,
// each sent at most 11 times, then EOT until it is acknowledged.
#include <cstdint>
#include <cstring>

#include "xmodem/xmodem.h"

namespace {

constexpr int32_t kStartTimeoutMs = 60000;
constexpr int16_t kStartJunkLimit = 10;
constexpr int32_t kReplyTimeoutMs = 10000;
constexpr int16_t kMaxResendings = 10;
constexpr int32_t kEotTimeoutMs = 60000;
constexpr int16_t kCansToCancel = 2;

struct Sender {
    XmodemLink link;
    XmodemFile* file = nullptr;
};

int16_t report(Sender* s, int16_t code) {
    return xm_report(code, &s->link);
}

int16_t cancel(Sender* s, int16_t code) {
    xm_cancel(&s->link);
    return report(s, code);
}

// The receiver's start request settles the check mode.
int16_t start_wait(Sender* s) {
    XmodemLink& link = s->link;
    int16_t junk = 0;
    int16_t cans = 0;
    // Only bytes that are neither a request nor a CAN count towards the junk limit, and each of
    // them restarts the CAN count. A time-out is not retried: one silent minute cancels.
    while (junk < kStartJunkLimit) {
        int16_t flag = 0;
        const int16_t c = link.get_byte(kStartTimeoutMs, &flag);
        if (c != -1 && flag != 0)
            return cancel(s, XM_LINE_ERROR);
        if (c == -1)
            return cancel(s, XM_START_TIMEOUT);
        if (c == XM_NAK) {
            link.block.crc_mode = false;
            return XM_OK;
        }
        if (c == XM_CRC_REQUEST) {
            link.block.crc_mode = true;
            return XM_OK;
        }
        if (c == XM_CAN) {
            if (++cans >= kCansToCancel)
                return cancel(s, XM_RECEIVER_CANCEL);
            continue;
        }
        cans = 0;
        ++junk;
    }
    // No cancel sequence goes out here; xm_finish sends it for this code.
    return report(s, XM_START_TIMEOUT);
}

// Header, data and check of the block in hand; false when a byte was refused.
bool put_block(XmodemLink& link) {
    XmodemBlock& b = link.block;
    if (link.put_byte(b.header) != 0 || link.put_byte(b.number) != 0 ||
        link.put_byte(b.complement) != 0)
        return false;
    // The sums are rebuilt while the data goes out, so they are cleared here for a resend of the
    // same block to carry the right check.
    b.checksum = 0;
    b.crc = 0;
    for (int16_t i = 0; i < b.length; ++i) {
        if (link.put_byte(b.data[i]) != 0)
            return false;
        if (b.crc_mode)
            b.crc = xm_crc16_update(b.crc, b.data[i]);
        else
            b.checksum = static_cast<uint8_t>(b.checksum + b.data[i]);
    }
    if (!b.crc_mode)
        return link.put_byte(b.checksum) == 0;
    // High byte first, the order in which the receiver compares them.
    return link.put_byte(static_cast<uint8_t>(b.crc >> 8)) == 0 &&
           link.put_byte(static_cast<uint8_t>(b.crc & 0xFF)) == 0;
}

int16_t xm_send_block(Sender* s) {
    XmodemLink& link = s->link;
    XmodemBlock& b = link.block;
    int16_t sendings = 0;
    for (;;) {
        // `sendings` counts failed attempts: it reaches 11 after the eleventh, and the next round
        // cancels. The code is then the ACK time-out even if every reply was a NAK.
        if (sendings > kMaxResendings)
            return cancel(s, XM_ACK_TIMEOUT);
        if (link.check_abort() != 0)
            return cancel(s, XM_USER_CANCEL);
        if (!put_block(link))
            return report(s, XM_OFFLINE);
        // Counted afresh for each sending. Other bytes between two CANs do not reset it, unlike in
        // start_wait.
        int16_t cans = 0;
        bool again = false;
        while (!again) {
            int16_t flag = 0;
            const int16_t c = link.get_byte(kReplyTimeoutMs, &flag);
            if (c != -1 && flag != 0) {
                // A damaged reply is shown but not acted on; the wait goes on for another full
                // time-out without a resend.
                report(s, XM_LINE_ERROR);
            } else if (c == -1) {
                ++sendings;
                report(s, XM_ACK_TIMEOUT);
                again = true;
            } else if (c == XM_ACK) {
                // The totals grow by the block length, so the padding of a short last block is
                // counted too.
                b.block_count += 1;
                b.byte_count += b.length;
                link.show_progress(b.block_count, b.byte_count, nullptr);
                return XM_OK;
            } else if (c == XM_NAK) {
                report(s, XM_BLOCK_NAK);
                ++sendings;
                again = true;
            } else if (c == XM_CAN) {
                if (++cans >= kCansToCancel)
                    return cancel(s, XM_RECEIVER_CANCEL);
            }
        }
    }
}

int16_t xm_send_file(Sender* s) {
    XmodemBlock& b = s->link.block;
    b.number = 1;
    for (;;) {
        int16_t error = 0;
        // A short read without an error is taken as the end of the file, so `read` has to fill the
        // block whenever more data remains. With blocks of 128, a file of 300 bytes gives 128, 128
        // and 44, the last padded with 84 fill bytes.
        int32_t n = s->file->read(s->file->stream, b.data, b.length, &error);
        if (n < 0)
            n = 0;
        if (n < b.length && error != 0)
            return cancel(s, XM_READ_ERROR);
        // Reached for an empty file, or when the length is an exact multiple of the block size and
        // the previous block was full; no block of pure padding is sent.
        if (n == 0)
            return XM_OK;
        const bool last = n < b.length;
        if (last)
            std::memset(b.data + n, XM_FILL, static_cast<size_t>(b.length - n));
        b.complement = static_cast<uint8_t>(255 - b.number);
        const int16_t code = xm_send_block(s);
        if (code != XM_OK || last)
            return code;
        // Wraps from 255 to 0, and the receiver's expected number does the same.
        b.number = static_cast<uint8_t>(b.number + 1);
    }
}

int16_t end_of_file(Sender* s, XmDrainOutput drain_output) {
    XmodemLink& link = s->link;
    // Queued data goes out first, so the wait for the final ACK does not include the time that
    // data still needs.
    if (drain_output != nullptr)
        drain_output();
    for (;;) {
        if (link.put_byte(XM_EOT) != 0)
            return report(s, XM_OFFLINE);
        int16_t flag = 0;
        const int16_t c = link.get_byte(kEotTimeoutMs, &flag);
        if (c == -1)
            return report(s, XM_EOT_TIMEOUT);
        // Any other reply, or a flagged ACK, leads to another EOT; only silence for the whole
        // time-out or a refused byte gives up.
        if (c == XM_ACK && flag == 0)
            return report(s, XM_OK);
    }
}

}  // namespace

int16_t xm_send(int16_t block_size, XmodemFile* file, XmPutByte put_byte, XmGetByte get_byte,
                XmShowProgress show_progress, XmCheckAbort check_abort,
                XmDrainOutput drain_output) {
    Sender s;
    s.file = file;
    const int16_t init = xm_link_init(&s.link, put_byte, get_byte, show_progress, check_abort);
    if (init != XM_OK)
        return init;
    XmodemBlock& b = s.link.block;
    b.block_count = 0;
    b.byte_count = 0;
    s.link.show_progress(0, 0, "");
    // Requests the receiver sent earlier are thrown away, so start_wait acts on a fresh one.
    xm_drain(&s.link);
    int16_t code = start_wait(&s);
    if (code != XM_OK)
        return xm_finish(code, &s.link);
    // Any size other than kXmLongBlock falls back to the short block. Length and header must
    // agree, since the receiver derives the length from the header byte alone.
    b.length = block_size == kXmLongBlock ? kXmLongBlock : kXmShortBlock;
    b.header = block_size == kXmLongBlock ? XM_STX : XM_SOH;
    code = xm_send_file(&s);
    if (code != XM_OK)
        return xm_finish(code, &s.link);
    // Reached only after every block was acknowledged; a failed file skips the EOT, so the
    // receiver does not take a partial file for a complete one.
    return xm_finish(end_of_file(&s, drain_output), &s.link);
}
