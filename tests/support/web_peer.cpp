/*
 * Builds the raw bytes a browser would send and takes apart the bytes a server returns, without
 * touching a socket. The request builders all end in http_get_head, which closes the header block.
 * The readers keep no state: they expect everything received on a connection, from the HTTP status
 * line on, and parse it afresh on each call.
 */
#include "web_peer.h"

namespace linetest {

// Each line in headers must bring its own CRLF. The last CRLF added here is the blank line that
// ends the head.
std::string http_get_head(const std::string& path, const std::string& headers) {
    return "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
}

std::string http_get(int port, const std::string& path, const std::string& extra) {
    return http_get_head(path, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra);
}

std::string page_origin(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string ws_upgrade(int port, const std::string& origin, const std::string& host) {
    // The fixed key makes the server's accept value the same on every run, and Connection names
    // Upgrade as one item of a list.
    std::string extra =
        "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
        extra += "Origin: " + origin + "\r\n";
    // A given host is used whole, with no port added.
    if (!host.empty())
        return http_get_head("/line", "Host: " + host + "\r\n" + extra);
    return http_get(port, "/line", extra);
}

std::string ws_client_frame(uint8_t opcode, const std::string& payload, bool fin, bool masked) {
    std::string out;
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    uint8_t mask_bit = masked ? 0x80 : 0;
    size_t n = payload.size();
    // Lengths below 126 fit in the second byte; larger ones put 126 or 127 there and follow in
    // big-endian order. A masked payload of 300 bytes gives 0xFE, 0x01, 0x2C.
    if (n < 126) {
        out.push_back(static_cast<char>(mask_bit | n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(mask_bit | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n));
    } else {
        out.push_back(static_cast<char>(mask_bit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(static_cast<uint64_t>(n) >> shift));
    }
    // A constant mask keeps frames repeatable, and as none of its bytes is zero, every payload
    // byte changes on the wire.
    const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (masked)
        out.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0)));
    return out;
}

int http_status(const std::string& bytes) {
    // The prefix is 9 characters and the code 3, hence 12. "HTTP/1.1 101" gives 101.
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0 || bytes.size() < 12)
        return 0;
    return std::stoi(bytes.substr(9, 3));
}

std::vector<ServerFrame> ws_server_frames(const std::string& bytes) {
    std::vector<ServerFrame> frames;
    size_t at = bytes.find("\r\n\r\n");
    if (at == std::string::npos)
        return frames;
    at += 4;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    // A frame that is not complete yet ends the loop and is left out, so this can be called while
    // data is still arriving.
    while (at + 2 <= bytes.size()) {
        ServerFrame f;
        f.opcode = byte(at) & 0x0F;
        uint64_t len = byte(at + 1) & 0x7F;
        size_t head = 2;
        if (len >= 126) {
            size_t extra = len == 126 ? 2 : 8;
            if (at + 2 + extra > bytes.size())
                break;
            len = 0;
            // The bytes 0x01, 0x2C after a length of 126 give 300, and the payload then starts 4
            // bytes into the frame.
            for (size_t i = 0; i < extra; ++i)
                len = (len << 8) | byte(at + 2 + i);
            head += extra;
        }
        if (at + head + len > bytes.size())
            break;
        f.payload = bytes.substr(at + head, len);
        frames.push_back(f);
        at += head + len;
    }
    return frames;
}

std::string ws_data(const std::string& bytes) {
    std::string out;
    for (const ServerFrame& f : ws_server_frames(bytes)) {
        // Continuation frames carry opcode 0, so their payload is not joined.
        if (f.opcode == 0x2)
            out += f.payload;
    }
    return out;
}

int ws_close_code(const std::string& bytes) {
    for (const ServerFrame& f : ws_server_frames(bytes)) {
        // The code is big-endian: 0x03, 0xE8 gives 1000. A close frame without a code is passed
        // over and yields 0, the same as no close frame.
        if (f.opcode == 0x8 && f.payload.size() >= 2)
            return (static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1]);
    }
    return 0;
}

}  // namespace linetest
