// A web page's side of the line for the tests: the HTTP requests and
// WebSocket frames a browser would send, and the server's frames read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linetest {

// GET of `path` with Host 127.0.0.1:port and the given extra header lines.
std::string http_get(int port, const std::string& path, const std::string& extra = {});
// The same with the header lines from Host on given whole (none sends no Host).
std::string http_get_head(const std::string& path, const std::string& headers);

// The page's WebSocket upgrade; `origin` empty sends none; `host` empty
// sends Host 127.0.0.1:port.
std::string ws_upgrade(int port, const std::string& origin, const std::string& host = {});
// The Origin of the page served on `port`.
std::string page_origin(int port);

// A client frame, masked unless told otherwise.
std::string ws_client_frame(uint8_t opcode, const std::string& payload, bool fin = true,
                            bool masked = true);

struct ServerFrame {
    uint8_t opcode = 0;
    std::string payload;
};

// The status code of an HTTP response at the start of `bytes` (0 if none),
// and the frames after its head.
int http_status(const std::string& bytes);
std::vector<ServerFrame> ws_server_frames(const std::string& bytes);
// The binary frames' payloads, joined.
std::string ws_data(const std::string& bytes);
// The close frame's code, or 0.
int ws_close_code(const std::string& bytes);

}  // namespace linetest
