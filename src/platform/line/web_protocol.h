// The web page's protocol pieces, without I/O: an HTTP/1.1 request head and
// WebSocket frames (RFC 6455) in and out. Bytes in, results out, so each
// limit is tested on recorded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace line {

// The longest request head taken; a longer one gets 431.
constexpr size_t kHttpMaxHead = 8192;
// The largest WebSocket frame payload taken; a larger one closes with 1009.
constexpr size_t kWsMaxPayload = 4096;

struct HttpRequest {
    std::string method;
    std::string path;  // without the query
    std::string host;
    int host_fields = 0;  // Host header lines seen
    std::string origin;
    bool upgrade_websocket = false;  // Upgrade: websocket and Connection: upgrade
    std::string ws_key;
    std::string ws_version;
};

enum class HeadStatus { kIncomplete, kDone, kTooLarge, kBad };

// Parses the request head at the start of `data`; on kDone *used is its
// length with the blank line.
HeadStatus http_parse_head(std::string_view data, HttpRequest* req, size_t* used);

// A host as it is compared: the name in lower case without a trailing dot
// (an IPv6 literal keeps its brackets) and the port, -1 when none is given.
// False when `text` is no host[:port].
bool http_parse_host(std::string_view text, std::string* name, int* port);

// The names a listener answers to: its own addresses at its own port, and
// the names the operator lists (a reverse proxy's) at any port. All as
// http_parse_host gives them.
struct HostNames {
    std::vector<std::string> own;
    int port = 0;
    std::vector<std::string> listed;
};

// 0 when the request's Host names this listener; else the status to answer:
// 400 for a missing, repeated or malformed Host, 421 for any other name (a
// page whose name was made to point here).
int http_check_host(const HttpRequest& req, const HostNames& names);

// A complete response with Connection: close; `extra` holds further header
// lines, each ending in CRLF.
std::string http_response(int status, std::string_view type, std::string_view body,
                          std::string_view extra = {});

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key.
std::string ws_accept(const std::string& key);

enum WsOpcode : uint8_t {
    kWsContinuation = 0x0,
    kWsText = 0x1,
    kWsBinary = 0x2,
    kWsClose = 0x8,
    kWsPing = 0x9,
    kWsPong = 0xA,
};

// The close code of a caller told the line is busy.
constexpr uint16_t kWsTryAgainLater = 1013;

// A server frame (unmasked, final).
std::string ws_frame(uint8_t opcode, std::string_view payload);
std::string ws_close_frame(uint16_t code);

struct WsFrame {
    bool fin = false;
    uint8_t opcode = 0;
    size_t header_len = 0;
    uint64_t length = 0;  // the payload's, known once the header is complete
    std::string payload;  // unmasked, when the frame is complete
};

enum class FrameStatus { kIncomplete, kFrame, kError };

// Reads one client frame from the start of `data`. kError sets *close_code
// (1002 protocol, 1009 too large). On kFrame the frame takes
// header_len + length bytes.
FrameStatus ws_parse_frame(std::string_view data, WsFrame* frame, uint16_t* close_code);

// UTF-8 checked as it streams in (text messages, across fragments).
struct Utf8Check {
    int need = 0;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    bool feed(uint8_t byte);
    bool complete() const { return need == 0; }
};

}  // namespace line
