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
    pc::HttpRequest req;
    size_t used = 0;
    if (pc::http_parse_head(in, &req, &used) == pc::HeadStatus::kDone) {
        if (used > size || used > pc::kHttpMaxHead)
            abort();
        in.remove_prefix(used);
        pc::HostNames names;
        names.own = {"127.0.0.1"};
        names.port = 8023;
        names.listed = {"bbs.example.org"};
        int status = pc::http_check_host(req, names);
        if (status != 0 && status != 400 && status != 421)
            abort();
    }
    pc::Utf8Check utf8;
    for (;;) {
        pc::WsFrame f;
        uint16_t code = 0;
        pc::FrameStatus st = pc::ws_parse_frame(in, &f, &code);
        if (st == pc::FrameStatus::kError && code != 1002 && code != 1009)
            abort();
        if (st != pc::FrameStatus::kFrame)
            break;
        if (f.header_len + f.payload.size() > in.size() || f.payload.size() > pc::kWsMaxPayload ||
            f.payload.size() != f.length)
            abort();
        for (char c : f.payload)
            utf8.feed(static_cast<uint8_t>(c));
        in.remove_prefix(f.header_len + f.payload.size());
    }
    return 0;
}
