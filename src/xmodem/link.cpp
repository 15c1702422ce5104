/*
 * Holds what both transfer directions share: link set-up, result texts, the cancel sequence,
 * draining and the block CRC. xm_link_init runs first and stores the caller's functions, through
 * which later input, output and progress reports go. Results travel as codes that xm_report shows
 * and hands back, and xm_finish quiets the line after a failure before passing the final code on.
 */
#include <cstdint>

#include "xmodem/xmodem.h"

namespace {

constexpr uint16_t kCrcPolynomial = 0x1021;
constexpr int32_t kDrainQuietMs = 1000;
constexpr int kCancelBytes = 8;

// Indexed by result code, so the order must follow the codes' values; entry 18, for example, is
// the received character error.
constexpr const char* kResultTexts[kXmResultCount] = {
    "Transmission Successful",
    "NULL Transmit function pointer",
    "NULL Receive function pointer",
    "Receiver cancelled the transfer",
    "Sender cancelled the transfer",
    "User cancelled the transfer",
    "Error reading the file",
    "Error writing the file",
    "Timed out waiting for data pack ACK",
    "Timed out waiting for initial NAK",
    "Timed out waiting for SOH",
    "Timed out waiting for data",
    "Timed out waiting for final ACK",
    "Invalid char waiting for SOH",
    "Block mismatch in packet header",
    "CRC is incorrect",
    "Checksum is incorrect",
    "Block out of sequence",
    "Received character error",
    "Modem is not online",
    "Block NAK Received",
    "Timed out waiting for data - line 432",
    "Timed out waiting for data - line 444",
    "Timed out waiting for data - line 469",
    "Timed out waiting for data - line 487",
};

void no_progress(int32_t, int32_t, const char*) {}
int16_t never_abort() {
    return 0;
}

}  // namespace

const char* xm_result_text(int16_t code) {
    return code >= 0 && code < kXmResultCount ? kResultTexts[code] : "";
}

int16_t xm_report(int16_t code, XmodemLink* link) {
    link->show_progress(-1, -1, xm_result_text(code));
    return code;
}

void xm_cancel(XmodemLink* link) {
    for (int i = 0; i < kCancelBytes; ++i)
        link->put_byte(XM_CAN);
    for (int i = 0; i < kCancelBytes; ++i)
        link->put_byte(XM_BS);
    link->cancel_sent = true;
}

int16_t xm_finish(int16_t code, XmodemLink* link) {
    if (code == XM_OK || code == XM_NO_PUT || code == XM_NO_GET || code == XM_OFFLINE)
        return code;
    // cancel_sent keeps a transfer that has already cancelled from sending the sequence twice. The
    // drain ends after one quiet second or kXmEndDrainBytes bytes, so a peer that keeps sending
    // cannot hold it forever.
    if (!link->cancel_sent)
        xm_cancel(link);
    for (int32_t n = 0; n < kXmEndDrainBytes && link->get_byte(kDrainQuietMs, nullptr) != -1; ++n) {
    }
    return code;
}

// Feeds one byte in, highest bit first. From crc 0, byte 0x01 only shifts for seven rounds; in the
// eighth its bit reaches the top and the result is 0x1021.
uint16_t xm_crc16_update(uint16_t crc, uint8_t byte) {
    uint16_t b = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
        if (((crc ^ b) & 0x8000) != 0)
            crc = static_cast<uint16_t>((crc << 1) ^ kCrcPolynomial);
        else
            crc = static_cast<uint16_t>(crc << 1);
        b = static_cast<uint16_t>(b << 1);
    }
    return crc;
}

void xm_drain(XmodemLink* link) {
    while (link->get_byte(kDrainQuietMs, nullptr) != -1) {
    }
}

int16_t xm_link_init(XmodemLink* link, XmPutByte put_byte, XmGetByte get_byte,
                     XmShowProgress show_progress, XmCheckAbort check_abort) {
    link->put_byte = put_byte;
    link->get_byte = get_byte;
    // Null callbacks get a do-nothing function, so the transfer code calls both without a test.
    // This has to precede the xm_report calls below.
    link->show_progress = show_progress != nullptr ? show_progress : no_progress;
    link->check_abort = check_abort != nullptr ? check_abort : never_abort;
    if (put_byte == nullptr)
        return xm_report(XM_NO_PUT, link);
    if (get_byte == nullptr)
        return xm_report(XM_NO_GET, link);
    return XM_OK;
}
