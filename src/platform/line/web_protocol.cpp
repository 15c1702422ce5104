/*
 * Turns raw bytes into HTTP requests and WebSocket frames and builds the replies, without touching
 * a socket. Both parsers look at the start of a growing buffer and keep no state between calls: on
 * kIncomplete the caller adds bytes and calls again from the same start. A finished head passes
 * through http_check_host before it is served, and an upgraded connection then switches to
 * ws_parse_frame and ws_frame. Removing used bytes, joining fragments and feeding Utf8Check across
 * them is left to the caller.
 */
#include "platform/line/web_protocol.h"

#include <libwebsockets.h>

#include <cctype>

namespace line {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, so a char above 0x7F goes through
    // unsigned char first.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the argument's storage and lives only as long as that does.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when the comma-separated list `value` has `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
    // Only the list is lowered, so `token` must be given in lower case. With "keep-alive, Upgrade"
    // the second item is trimmed to "upgrade" and matches; a longer word that merely contains the
    // token does not.
    std::string v = lower(value);
    size_t start = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        std::string_view item = trim(
            std::string_view(v).substr(start, comma == std::string::npos ? comma : comma - start));
        if (item == token)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

const char* reason(int status) {
    static const struct {
        int status;
        const char* text;
    } kReasons[] = {{101, "Switching Protocols"},
                    {200, "OK"},
                    {400, "Bad Request"},
                    {403, "Forbidden"},
                    {404, "Not Found"},
                    {405, "Method Not Allowed"},
                    {408, "Request Timeout"},
                    {421, "Misdirected Request"},
                    {431, "Request Header Fields Too Large"},
                    {503, "Service Unavailable"}};
    for (const auto& r : kReasons) {
        if (r.status == status)
            return r.text;
    }
    return "Error";
}

}  // namespace

HeadStatus http_parse_head(std::string_view data, HttpRequest* req, size_t* used) {
    size_t end = data.find("\r\n\r\n");
    // A head of exactly kHttpMaxHead bytes, blank line included, still passes. Without a blank
    // line, a buffer that has reached the limit is too large at once; a caller that stops reading
    // at the limit would otherwise wait for an end that cannot come.
    if (end == std::string_view::npos || end + 4 > kHttpMaxHead)
        return data.size() >= kHttpMaxHead || end != std::string_view::npos
                   ? HeadStatus::kTooLarge
                   : HeadStatus::kIncomplete;
    *used = end + 4;
    *req = HttpRequest{};
    // Keeps the CRLF of the last header line but not the blank line, so every line in `head` ends
    // in CRLF and the searches below always find one.
    std::string_view head = data.substr(0, end + 2);
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // The request line must hold exactly two spaces: "GET / HTTP/1.1" has them at 3 and 5.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return HeadStatus::kBad;
    req->method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (req->method.empty() || target.empty() || target[0] != '/' ||
        version.substr(0, 7) != "HTTP/1.")
        return HeadStatus::kBad;
    // "/term.js?v=2" gives "/term.js"; with no '?' the npos count keeps the whole target.
    req->path = std::string(target.substr(0, target.find('?')));
    bool upgrade = false;
    bool connection_upgrade = false;
    // For a repeated header the last value wins. Host lines are also counted, so that
    // http_check_host can refuse a request with more than one.
    for (size_t at = eol + 2; at < head.size();) {
        size_t next = head.find("\r\n", at);
        std::string_view h = head.substr(at, next - at);
        at = next + 2;
        size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return HeadStatus::kBad;
        std::string name = lower(h.substr(0, colon));
        std::string_view value = trim(h.substr(colon + 1));
        if (name == "host") {
            req->host = std::string(value);
            ++req->host_fields;
        } else if (name == "origin")
            req->origin = std::string(value);
        else if (name == "upgrade")
            upgrade = lower(value) == "websocket";
        else if (name == "connection")
            connection_upgrade = has_token(value, "upgrade");
        else if (name == "sec-websocket-key")
            req->ws_key = std::string(value);
        else if (name == "sec-websocket-version")
            req->ws_version = std::string(value);
    }
    // Both headers are needed; with one alone the request is handled as a plain one.
    req->upgrade_websocket = upgrade && connection_upgrade;
    return HeadStatus::kDone;
}

// *name is written only on success, while *port is reset at the start and may already be set when
// a bad name makes the call fail.
bool http_parse_host(std::string_view text, std::string* name, int* port) {
    *port = -1;
    std::string_view host = text;
    std::string_view port_text;
    bool bracketed = !text.empty() && text.front() == '[';
    size_t colon = std::string_view::npos;
    if (bracketed) {
        // The colons inside brackets belong to the address, so the port is looked for only after
        // ']'. The shortest literal let through is like "[::]", where ']' is at 3.
        size_t close = text.find(']');
        if (close == std::string_view::npos || close < 3)
            return false;
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = text.find(':');
        host = text.substr(0, colon);
    }
    if (colon != std::string_view::npos) {
        port_text = text.substr(colon + 1);
        // Five digits at most keep `value` at 99999 or less, so the int cannot overflow before the
        // range check.
        if (port_text.size() > 5)
            return false;
        int value = 0;
        for (char c : port_text) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535)
            return false;
        if (!port_text.empty())
            *port = value;  // "name:" is the name with its default port
    }
    std::string out = lower(host);
    if (!bracketed && !out.empty() && out.back() == '.')
        out.pop_back();  // the root's dot: the same name
    if (out.empty() || out.front() == '.' || out.back() == '.')
        return false;
    // For a literal the loop skips the brackets at both ends, which were checked above and are not
    // in the allowed set.
    for (size_t i = bracketed ? 1 : 0; i < out.size() - (bracketed ? 1 : 0); ++i) {
        char c = out[i];
        bool ok = bracketed ? std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'
                            : std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                                  c == '_';
        if (!ok)
            return false;
    }
    *name = std::move(out);
    return true;
}

int http_check_host(const HttpRequest& req, const HostNames& names) {
    std::string name;
    int port = -1;
    if (req.host_fields != 1 || !http_parse_host(req.host, &name, &port))
        return 400;
    // Listed names match whatever the port, since a proxy in front may be reached on a different
    // one.
    for (const std::string& n : names.listed) {
        if (n == name)
            return 0;
    }
    // A Host without a port means 80, so a listener on 8080 answers "name:8080" but gives 421 for
    // a bare "name" that is not listed.
    int effective = port < 0 ? 80 : port;
    for (const std::string& n : names.own) {
        if (n == name && effective == names.port)
            return 0;
    }
    return 421;
}

// The body must stay last: respond() in WebSide cuts body.size() bytes off the end to get the head
// alone.
std::string http_response(int status, std::string_view type, std::string_view body,
                          std::string_view extra) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!type.empty())
        out += "Content-Type: " + std::string(type) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    out += extra;
    out += "\r\n";
    out += body;
    return out;
}

// The key is hashed as the text received, without decoding it. The 20-byte digest becomes 28
// base64 characters, well within `out`; a failed encoding gives an empty string.
std::string ws_accept(const std::string& key) {
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    lws_SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    char out[64];
    int n = lws_b64_encode_string(reinterpret_cast<const char*>(digest), sizeof digest, out,
                                  sizeof out);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
}

std::string ws_frame(uint8_t opcode, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    size_t n = payload.size();
    // The length takes the shortest form, high byte first: 125 fits in the second byte, while 300
    // (0x012C) is sent as 126, 0x01, 0x2C.
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(126);
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF));
    }
    out += payload;
    return out;
}

std::string ws_close_frame(uint16_t code) {
    char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return ws_frame(kWsClose, std::string_view(body, 2));
}

// Errors are reported as soon as the bytes that show them are in, without waiting for the payload.
// *close_code has a meaning only on kError, as it is also written on other results.
FrameStatus ws_parse_frame(std::string_view data, WsFrame* frame, uint16_t* close_code) {
    *frame = WsFrame{};
    if (data.size() < 2)
        return FrameStatus::kIncomplete;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    frame->fin = (byte(0) & 0x80) != 0;
    frame->opcode = byte(0) & 0x0F;
    bool masked = (byte(1) & 0x80) != 0;
    uint64_t len = byte(1) & 0x7F;
    size_t at = 2;
    *close_code = 1002;
    if ((byte(0) & 0x70) != 0 || !masked)
        return FrameStatus::kError;  // no extensions agreed; clients must mask
    bool control = (frame->opcode & 0x08) != 0;
    bool known =
        frame->opcode <= kWsBinary || (frame->opcode >= kWsClose && frame->opcode <= kWsPong);
    // Control frames may not be fragmented or use the extended length, so 126 and 127 are refused
    // here too.
    if (!known || (control && (!frame->fin || len > 125)))
        return FrameStatus::kError;
    if (len >= 126) {
        size_t extra = len == 126 ? 2 : 8;
        if (data.size() < at + extra)
            return FrameStatus::kIncomplete;
        len = 0;
        for (size_t i = 0; i < extra; ++i)
            len = (len << 8) | byte(at + i);
        at += extra;
    }
    frame->length = len;
    // Checked before `len` is added to `at`: a 64-bit length from the peer could otherwise wrap
    // the sum or ask for a huge resize.
    if (len > kWsMaxPayload) {
        *close_code = 1009;
        return FrameStatus::kError;
    }
    if (data.size() < at + 4)
        return FrameStatus::kIncomplete;
    uint8_t mask[4] = {byte(at), byte(at + 1), byte(at + 2), byte(at + 3)};
    at += 4;
    // At most 2 + 8 + 4 = 14 bytes, the allowance that kRxLimit adds to the largest payload.
    frame->header_len = at;
    if (data.size() < at + len)
        return FrameStatus::kIncomplete;
    frame->payload.resize(len);
    for (size_t i = 0; i < len; ++i)
        frame->payload[i] = static_cast<char>(byte(at + i) ^ mask[i % 4]);
    return FrameStatus::kFrame;
}

// `need` counts the continuation bytes still due, and `lo` and `hi` bound the next one. E2 82 AC
// sets need to 2, then 1, then 0. After false the state is not reset, so the stream should be
// given up.
bool Utf8Check::feed(uint8_t b) {
    if (need > 0) {
        if (b < lo || b > hi)
            return false;
        // Only the first continuation byte can have a narrower range; later ones take 80 to BF.
        lo = 0x80;
        hi = 0xBF;
        --need;
        return true;
    }
    // The narrowed ranges refuse overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4). Bytes 80 to C1 and F5 to FF are in no row, so they fail as a lead.
    static const struct {
        uint8_t first, last;
        int need;
        uint8_t lo, hi;
    } kLeads[] = {
        {0x00, 0x7F, 0, 0x80, 0xBF}, {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF},
        {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F}, {0xEE, 0xEF, 2, 0x80, 0xBF},
        {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F}};
    for (const auto& l : kLeads) {
        if (b >= l.first && b <= l.last) {
            need = l.need;
            lo = l.lo;
            hi = l.hi;
            return true;
        }
    }
    return false;
}

}  // namespace line
