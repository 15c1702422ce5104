// Feeds arbitrary bytes to the web page's protocol pieces as a client would
// send them: a request head, then WebSocket frames one after another. A
// parsed head never claims more bytes than it was given, and its Host is
// served, refused as malformed (400) or as another name (421); a frame never more
// than it was given, nor a payload beyond the limit; UTF-8 checking takes
// any byte.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/line/web_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    line::HttpRequest req;
    size_t used = 0;
    if (line::http_parse_head(in, &req, &used) == line::HeadStatus::kDone) {
        if (used > size || used > line::kHttpMaxHead)
            abort();
        in.remove_prefix(used);
        line::HostNames names;
        names.own = {"127.0.0.1"};
        names.port = 8023;
        names.listed = {"bbs.example.org"};
        int status = line::http_check_host(req, names);
        if (status != 0 && status != 400 && status != 421)
            abort();
    }
    line::Utf8Check utf8;
    for (;;) {
        line::WsFrame f;
        uint16_t code = 0;
        line::FrameStatus st = line::ws_parse_frame(in, &f, &code);
        if (st == line::FrameStatus::kError && code != 1002 && code != 1009)
            abort();
        if (st != line::FrameStatus::kFrame)
            break;
        if (f.header_len + f.payload.size() > in.size() || f.payload.size() > line::kWsMaxPayload ||
            f.payload.size() != f.length)
            abort();
        for (char c : f.payload)
            utf8.feed(static_cast<uint8_t>(c));
        in.remove_prefix(f.header_len + f.payload.size());
    }
    return 0;
}
