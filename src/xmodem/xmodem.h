// The XModem engine: XModem (128-byte blocks, 8-bit sum), XModem-CRC and
// 1K-XModem (1024-byte blocks, CRC-16) in both directions. It is a protocol
// engine without I/O of its own: the line, the status display, the local
// user and the file are reached only through the operations its caller
// passes in. It includes nothing of the platform, the console or the screen.
#pragma once

#include <cstdint>

// Control bytes.
constexpr uint8_t XM_SOH = 0x01;
constexpr uint8_t XM_STX = 0x02;
constexpr uint8_t XM_EOT = 0x04;
constexpr uint8_t XM_ACK = 0x06;
constexpr uint8_t XM_BS = 0x08;
constexpr uint8_t XM_NAK = 0x15;
constexpr uint8_t XM_CAN = 0x18;
constexpr uint8_t XM_CRC_REQUEST = 0x43;  // 'C'
constexpr uint8_t XM_FILL = 0x1A;

constexpr int16_t kXmShortBlock = 128;
constexpr int16_t kXmLongBlock = 1024;

// Result codes; xm_result_text gives their texts.
constexpr int16_t XM_OK = 0;
constexpr int16_t XM_NO_PUT = 1;
constexpr int16_t XM_NO_GET = 2;
constexpr int16_t XM_RECEIVER_CANCEL = 3;
constexpr int16_t XM_SENDER_CANCEL = 4;
constexpr int16_t XM_USER_CANCEL = 5;
constexpr int16_t XM_READ_ERROR = 6;
constexpr int16_t XM_WRITE_ERROR = 7;
constexpr int16_t XM_ACK_TIMEOUT = 8;
constexpr int16_t XM_START_TIMEOUT = 9;
constexpr int16_t XM_SOH_TIMEOUT = 10;
constexpr int16_t XM_DATA_TIMEOUT = 11;
constexpr int16_t XM_EOT_TIMEOUT = 12;
constexpr int16_t XM_BAD_START = 13;
constexpr int16_t XM_BAD_COMPLEMENT = 14;
constexpr int16_t XM_BAD_CRC = 15;
constexpr int16_t XM_BAD_CHECKSUM = 16;
constexpr int16_t XM_OUT_OF_SEQUENCE = 17;
constexpr int16_t XM_LINE_ERROR = 18;
constexpr int16_t XM_OFFLINE = 19;
constexpr int16_t XM_BLOCK_NAK = 20;
constexpr int16_t XM_NUMBER_TIMEOUT = 21;
constexpr int16_t XM_COMPLEMENT_TIMEOUT = 22;
constexpr int16_t XM_BYTE_TIMEOUT = 23;
constexpr int16_t XM_CRC_HIGH_TIMEOUT = 24;
constexpr int16_t kXmResultCount = 25;

// The operations. put_byte: 0 when the byte was accepted, non-zero when the
// line refused it. get_byte: the byte 0..255 or -1 after `timeout_ms`; when
// `error` is given it receives 0, or non-zero for a byte with a line error.
// show_progress: counts of -1 and a null text mean "no new value".
// check_abort: non-zero when the local user wants to stop.
using XmPutByte = int16_t (*)(uint8_t byte);
using XmGetByte = int16_t (*)(int32_t timeout_ms, int16_t* error);
using XmShowProgress = void (*)(int32_t blocks, int32_t bytes, const char* text);
using XmCheckAbort = int16_t (*)();
// The sender's wait until everything queued for the line has gone out.
using XmDrainOutput = void (*)();

// The open file of a transfer. read: up to `count` bytes into `data`, the
// number read, *error non-zero when the stream reported a read error. write:
// appends `count` bytes, the number the stream took.
struct XmodemFile {
    void* stream = nullptr;
    int32_t (*read)(void* stream, uint8_t* data, int32_t count, int16_t* error) = nullptr;
    int32_t (*write)(void* stream, const uint8_t* data, int32_t count) = nullptr;
};

struct XmodemBlock {
    int32_t block_count = 0;
    int32_t byte_count = 0;
    uint8_t header = XM_SOH;
    uint8_t number = 0;
    uint8_t complement = 0;
    uint8_t data[kXmLongBlock] = {};
    int16_t length = kXmShortBlock;
    uint8_t checksum = 0;
    uint16_t crc = 0;
    bool crc_mode = false;
};

struct XmodemLink {
    XmPutByte put_byte = nullptr;
    XmGetByte get_byte = nullptr;
    XmShowProgress show_progress = nullptr;
    XmCheckAbort check_abort = nullptr;
    XmodemBlock block;
    bool cancel_sent = false;  // the cancel sequence has gone out
};

// Receives one file into `file` (opened "wb"); every accepted block is
// appended whole. Returns the result code.
int16_t xm_receive(XmodemFile* file, XmPutByte put_byte, XmGetByte get_byte,
                   XmShowProgress show_progress, XmCheckAbort check_abort);
// Sends `file` (opened "rb", at its start) in 1024-byte blocks when
// block_size is 1024, else in 128-byte blocks; `drain_output` (may be null)
// runs before the first EOT. Returns the result code.
int16_t xm_send(int16_t block_size, XmodemFile* file, XmPutByte put_byte, XmGetByte get_byte,
                XmShowProgress show_progress, XmCheckAbort check_abort, XmDrainOutput drain_output);

// Shared by both directions.
const char* xm_result_text(int16_t code);
// Shows the code's text with both counts -1; returns the code.
int16_t xm_report(int16_t code, XmodemLink* link);
// Eight CAN, then eight BS; refusals are ignored.
void xm_cancel(XmodemLink* link);
// Ends a transfer with `code` and returns it. Every failure but a missing
// operation and a refused byte may leave the far end talking: it gets the
// cancel sequence (unless the failure sent it already), and what it still
// sends is discarded until the line has been quiet for one second, so none
// of it reaches the host's next prompt. A sender may first answer every
// reply it still holds with a block (ten tries of a step: ten 1K blocks);
// the discarding stops after kXmEndDrainBytes, in case a far end never stops.
int16_t xm_finish(int16_t code, XmodemLink* link);
constexpr int32_t kXmEndDrainBytes = 65536;
// CRC-16/XMODEM of one more byte, bit by bit.
uint16_t xm_crc16_update(uint16_t crc, uint8_t byte);
// Discards what arrives until the line has been quiet for one second.
void xm_drain(XmodemLink* link);
// Fills in the defaults for missing optional operations and checks the two
// required ones: 0, or code 1 / 2 (reported).
int16_t xm_link_init(XmodemLink* link, XmPutByte put_byte, XmGetByte get_byte,
                     XmShowProgress show_progress, XmCheckAbort check_abort);
