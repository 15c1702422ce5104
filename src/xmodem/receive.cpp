// The receiving side: asks for CRC mode, falls back to the checksum, and
// takes 128- and 1024-byte blocks alike, each answered by one handshake step.
#include <cstdint>

#include "xmodem/xmodem.h"

namespace {

constexpr int32_t kByteTimeoutMs = 2000;

// Send one control byte, wait for one of the accepted replies, `tries` times.
struct HandshakeStep {
    uint8_t send;
    int16_t tries;
    int32_t timeout;
    const uint8_t* accepted;
    int16_t accepted_count;
};

constexpr uint8_t kStartReplies[] = {XM_SOH, XM_STX, XM_CAN};
// An EOT counts as a reply only once blocks are under way; at the start it is passed over like
// noise.
constexpr uint8_t kBlockReplies[] = {XM_SOH, XM_STX, XM_CAN, XM_EOT};

// The CRC request gets 10 tries of 3 seconds, so about 30 seconds of silence pass before the
// checksum request takes over with 10 tries of 10 seconds.
constexpr HandshakeStep kStartCrc = {XM_CRC_REQUEST, 10, 3000, kStartReplies, 3};
constexpr HandshakeStep kStartChecksum = {XM_NAK, 10, 10000, kStartReplies, 3};
constexpr HandshakeStep kRepeat = {XM_NAK, 10, 10000, kBlockReplies, 4};
constexpr HandshakeStep kNext = {XM_ACK, 10, 10000, kBlockReplies, 4};

struct Receiver {
    XmodemLink link;
    XmodemFile* file = nullptr;
    uint8_t expected = 1;
    // The starting value does no harm: block 1 matches `expected`, which is compared first.
    uint8_t last_good = 1;
    // Carries the reply accepted by xm_handshake to block_loop, which takes it as the start of the
    // next block or as the end of the file.
    uint8_t last_byte = 0;
};

int16_t report(Receiver* r, int16_t code) {
    return xm_report(code, &r->link);
}

int16_t cancel(Receiver* r, int16_t code) {
    xm_cancel(&r->link);
    return report(r, code);
}

// Silence and an unlisted byte both use up one attempt and cause the control byte to be sent
// again. A refused byte, a flagged byte or the user's abort ends the step at once.
int16_t xm_handshake(Receiver* r, const HandshakeStep& step) {
    XmodemLink& link = r->link;
    for (int16_t attempt = 0; attempt < step.tries; ++attempt) {
        if (link.check_abort() != 0)
            return cancel(r, XM_USER_CANCEL);
        if (link.put_byte(step.send) != 0)
            return report(r, XM_OFFLINE);
        int16_t flag = 0;
        const int16_t c = link.get_byte(step.timeout, &flag);
        if (c == -1)
            continue;
        if (flag != 0)
            return report(r, XM_LINE_ERROR);
        r->last_byte = static_cast<uint8_t>(c);
        for (int16_t i = 0; i < step.accepted_count; ++i) {
            if (step.accepted[i] == r->last_byte)
                return XM_OK;
        }
    }
    return report(r, XM_SOH_TIMEOUT);
}

int16_t xm_block_start(Receiver* r, uint8_t first) {
    XmodemBlock& b = r->link.block;
    switch (first) {
        case XM_SOH:
            b.length = kXmShortBlock;
            return XM_OK;
        case XM_STX:
            b.length = kXmLongBlock;
            return XM_OK;
        case XM_CAN:
            // One CAN could be line noise, so only a second one within the byte time-out counts as
            // the sender's cancel; a lone CAN is a bad start.
            if (r->link.get_byte(kByteTimeoutMs, nullptr) == XM_CAN)
                return cancel(r, XM_SENDER_CANCEL);
            return report(r, XM_BAD_START);
        default:
            return report(r, XM_BAD_START);
    }
}

// One byte of a block into *out: 0, the time-out's code, or 18.
int16_t block_byte(Receiver* r, int16_t timeout_code, uint8_t* out) {
    int16_t flag = 0;
    const int16_t c = r->link.get_byte(kByteTimeoutMs, &flag);
    if (c == -1)
        return timeout_code;
    if (flag != 0)
        return XM_LINE_ERROR;
    *out = static_cast<uint8_t>(c);
    return XM_OK;
}

// Returns the code without showing it; xm_read_block does that in one place. On failure the rest
// of the block may still be arriving, which is why block_loop drains the link before it asks for a
// repeat.
int16_t read_block_bytes(Receiver* r) {
    XmodemBlock& b = r->link.block;
    int16_t code = block_byte(r, XM_NUMBER_TIMEOUT, &b.number);
    if (code == XM_OK)
        code = block_byte(r, XM_COMPLEMENT_TIMEOUT, &b.complement);
    if (code != XM_OK)
        return code;
    // Number and complement must add up to 255: block 1 comes with 254, block 0 after the wrap
    // with 255.
    if (b.complement != static_cast<uint8_t>(255 - b.number))
        return XM_BAD_COMPLEMENT;
    b.crc = 0;
    b.checksum = 0;
    for (int16_t i = 0; i < b.length; ++i) {
        code = block_byte(r, XM_BYTE_TIMEOUT, &b.data[i]);
        if (code != XM_OK)
            return code;
        if (b.crc_mode)
            b.crc = xm_crc16_update(b.crc, b.data[i]);
        else
            b.checksum = static_cast<uint8_t>(b.checksum + b.data[i]);
    }
    uint8_t check = 0;
    if (!b.crc_mode) {
        code = block_byte(r, XM_DATA_TIMEOUT, &check);
        if (code != XM_OK)
            return code;
        return check == b.checksum ? XM_OK : XM_BAD_CHECKSUM;
    }
    code = block_byte(r, XM_CRC_HIGH_TIMEOUT, &check);
    if (code != XM_OK)
        return code;
    // The CRC arrives high byte first. A mismatch here leaves the low byte unread for the caller's
    // drain.
    if (check != static_cast<uint8_t>(b.crc >> 8))
        return XM_BAD_CRC;
    code = block_byte(r, XM_DATA_TIMEOUT, &check);
    if (code != XM_OK)
        return code;
    return check == static_cast<uint8_t>(b.crc & 0xFF) ? XM_OK : XM_BAD_CRC;
}

int16_t xm_read_block(Receiver* r) {
    const int16_t code = read_block_bytes(r);
    return code == XM_OK ? XM_OK : report(r, code);
}

// Writes the sound block in hand; 0, or 7 after the cancel sequence.
int16_t write_block(Receiver* r) {
    XmodemBlock& b = r->link.block;
    // The whole block is written, including any padding the sender put into its last one, because
    // the header carries no count of real bytes.
    const int32_t taken = r->file->write(r->file->stream, b.data, b.length);
    b.block_count += 1;
    // A negative result from write adds nothing to the total, yet still counts as a short write
    // and cancels the transfer below.
    b.byte_count += taken > 0 ? taken : 0;
    r->link.show_progress(b.block_count, b.byte_count, nullptr);
    return taken < b.length ? cancel(r, XM_WRITE_ERROR) : XM_OK;
}

// Each round starts with the start byte already in last_byte and ends with a handshake that
// fetches the next one, until that is EOT.
int16_t block_loop(Receiver* r) {
    XmodemBlock& b = r->link.block;
    while (r->last_byte != XM_EOT) {
        int16_t code = xm_block_start(r, r->last_byte);
        if (code != XM_OK)
            return code;
        if (xm_read_block(r) != XM_OK) {
            // Waiting for a quiet second first keeps leftovers of the damaged block from being
            // taken for the reply to the NAK.
            xm_drain(&r->link);
            code = xm_handshake(r, kRepeat);
        } else if (b.number == r->expected) {
            r->last_good = r->expected;
            // The cast wraps the number from 255 to 0, in step with the sender.
            r->expected = static_cast<uint8_t>(r->expected + 1);
            code = write_block(r);
            if (code != XM_OK)
                return code;
            code = xm_handshake(r, kNext);
        } else if (b.number == r->last_good) {
            // The block was already written but its ACK got lost, so it is acknowledged again
            // without a second write. After block 5, for instance, `expected` is 6 and last_good
            // is 5, and another 5 lands here.
            code = xm_handshake(r, kNext);
        } else {
            return cancel(r, XM_OUT_OF_SEQUENCE);
        }
        if (code != XM_OK)
            return code;
    }
    if (r->link.put_byte(XM_ACK) != 0)
        return report(r, XM_OFFLINE);
    return report(r, XM_OK);
}

}  // namespace

int16_t xm_receive(XmodemFile* file, XmPutByte put_byte, XmGetByte get_byte,
                   XmShowProgress show_progress, XmCheckAbort check_abort) {
    Receiver r;
    r.file = file;
    const int16_t init = xm_link_init(&r.link, put_byte, get_byte, show_progress, check_abort);
    if (init != XM_OK)
        return init;
    r.link.show_progress(0, 0, "");
    // Old bytes are discarded so that they cannot pass for the answer to the first request.
    xm_drain(&r.link);
    r.link.block.crc_mode = true;
    int16_t code = xm_handshake(&r, kStartCrc);
    // Only silence or unusable replies lead to the checksum attempt; a cancel, a refused byte or a
    // line error ends the transfer. crc_mode has to match the request sent, as it decides how many
    // check bytes are read.
    if (code == XM_SOH_TIMEOUT) {
        r.link.block.crc_mode = false;
        code = xm_handshake(&r, kStartChecksum);
    }
    if (code != XM_OK)
        return xm_finish(code, &r.link);
    return xm_finish(block_loop(&r), &r.link);
}
