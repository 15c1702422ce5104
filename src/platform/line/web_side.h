// Callers by a web page: an HTTP server that serves the page (an 80x25
// terminal) and its files, and a WebSocket at kLinePath that carries the
// caller's bytes as binary frames. Only GET of those is served (404 for
// other paths, 405 for other methods), and only to a request whose Host is
// the listener's own address and port or a name the operator lists (421
// otherwise, so a page whose name was pointed here gets nothing); a
// WebSocket must come from the page's own origin.
//
// Bounded: a request head within kHeadMs and kHttpMaxHead bytes,
// connections that are not the caller's limited by kLimits (admission.h),
// frames of kWsMaxPayload, and the caller's buffers have the limits of every way in
// (listening_side.h).
// Pings keep a quiet call's path open; TCP keep-alives find a vanished
// caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/line/connected_side.h"
#include "platform/line/web_protocol.h"
#include "platform/pc/line.h"

namespace line {

struct WebConn;

extern template class ConnectedSide<WebConn>;

class WebSide : public ConnectedSide<line::WebConn> {
  public:
    static constexpr int64_t kHeadMs = 10000;
    // A browser fetches the page's files on a few connections at once.
    static constexpr PreCallLimits kLimits{8, 32};
    static constexpr int64_t kPingMs = 30000;
    static constexpr const char* kLinePath = "/line";

    WebSide();
    ~WebSide() override;

    // Reads the page's files from `root` once; 0 ok, 1 with the reason.
    int load_page(const std::string& root, std::string* error);
    int listen_on(const std::string& host, int port, std::string* error);
    // Further names the page is served as, at any port (a reverse proxy's
    // public name); each as http_parse_host gives it.
    void set_listed_hosts(std::vector<std::string> names) { hosts_.listed = std::move(names); }

    std::string describe() const override;
    const char* way() const override { return "web"; }
    void collect_fds(std::vector<pollfd>& fds) const override;

    struct Asset {
        std::string path;
        std::string type;
        std::string body;
    };

  private:
    std::unique_ptr<Conn> open_conn(base::UniqueFd fd, PeerAddress peer, int64_t now_ms) override;
    bool service_conn(Conn& c, int64_t now_ms) override;
    void let_go(Conn& c) override;
    void take_request(Conn& c, int64_t now_ms);
    bool take_frames(Conn& c);
    void frame_outbound(Conn& c);

    HostNames hosts_;  // whom requests may name
    std::vector<Asset> assets_;
};

// The page's files beside the program: <directory of the executable>/web.
std::string web_default_root();

}  // namespace line
