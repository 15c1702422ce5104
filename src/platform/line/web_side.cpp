#include "platform/line/web_side.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "platform/line/connected_side_impl.h"
#include "platform/line/listen_socket.h"
#include "platform/line/outbound_queue.h"

namespace line {

namespace {

constexpr int kBacklog = 64;
// Framed bytes queued for the socket before more caller bytes are framed.
constexpr size_t kWireLimit = 16384;
// The most caller bytes in one frame to the page. The browser hands each
// frame to the page as one message, and a message costs it far more than
// its bytes; a burst (a download) goes in frames this large when the page
// is behind.
constexpr size_t kFrameBytes = 32768;
// The socket takes no more frames while this many bytes are still unsent
// (the page has not read what it has).
constexpr int kUnsentLimit = 65536;
// Raw bytes read ahead of the frame decoder: one largest frame.
constexpr size_t kRxLimit = kWsMaxPayload + 14;
constexpr size_t kMaxAssetBytes = size_t{4} << 20;

constexpr const char* kPageHeaders =
    "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'\r\n"
    "Referrer-Policy: no-referrer\r\n";

bool would_block() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

enum class Stage {
    kHead,     // reading the request head
    kCall,     // the caller's WebSocket
    kClosing,  // what is queued goes out, then the connection ends
};

}  // namespace

// `outbound` holds caller bytes not yet framed; `more`, a frame read that
// waits for room in inbound_.
struct WebConn : ConnState<Stage> {
    base::UniqueFd fd;
    std::string rx;
    OutboundQueue wire;  // framed bytes and responses for the socket
    bool websocket = false;
    bool close_sent = false;
    bool shut = false;
    bool done = false;           // to be dropped
    uint16_t close_code = 1000;  // of the close frame when the host ends
    std::string_view body;       // a page file, sent after `wire`
    uint8_t message = 0;         // opcode of a fragmented message under way
    Utf8Check utf8;
    bool send_blocked = false;  // the socket took not all of `wire` and `body`

    size_t wire_pending() const { return wire.size() + body.size(); }
    size_t pending() const { return outbound.size(); }
    size_t queued() const { return pending() + wire_pending(); }
    bool finished() const { return done; }
    int poll_fd() const { return fd.get(); }
};

template class ConnectedSide<WebConn>;

// web/ beside the program in a build tree; else PREFIX/share/korvanel/web of
// the install the program lies in (PREFIX/bin), wherever that prefix moved.
std::string web_default_root() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "web";
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    if (access((dir + "/web/index.html").c_str(), F_OK) == 0)
        return dir + "/web";
    return dir + "/../share/korvanel/web";
}

WebSide::WebSide() : ConnectedSide(kLimits, kPingMs) {}

WebSide::~WebSide() = default;

int WebSide::load_page(const std::string& root, std::string* error) {
    static const struct {
        const char* path;
        const char* file;
        const char* type;
    } kFiles[] = {{"/", "index.html", "text/html; charset=utf-8"},
                  {"/term.js", "term.js", "text/javascript; charset=utf-8"},
                  {"/cp437.js", "cp437.js", "text/javascript; charset=utf-8"},
                  {"/transfer.js", "transfer.js", "text/javascript; charset=utf-8"},
                  {"/transfer_panel.js", "transfer_panel.js", "text/javascript; charset=utf-8"},
                  {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
                  {"/zmodem.js", "zmodem.js", "text/javascript; charset=utf-8"},
                  {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
                  {"/favicon.svg", "favicon.svg", "image/svg+xml"}};
    assets_.clear();
    for (const auto& f : kFiles) {
        std::string name = root + "/" + f.file;
        std::ifstream in(name, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        if (!in || body.str().empty() || body.str().size() > kMaxAssetBytes) {
            *error = "the web page's file " + name +
                     " is missing (build the web page, or give --web-root DIR)";
            return 1;
        }
        assets_.push_back({f.path, f.type, body.str()});
    }
    return 0;
}

int WebSide::listen_on(const std::string& host, int port, std::string* error) {
    const int failed = listen(host, port, kBacklog, error);
    hosts_.own.clear();
    hosts_.port = bound_port_;
    for (const std::string& own :
         {bracketed(host), std::string(host == "localhost" ? "127.0.0.1" : "")}) {
        std::string name;
        int unused = 0;
        if (http_parse_host(own, &name, &unused))
            hosts_.own.push_back(name);
    }
    return failed;
}

std::string WebSide::describe() const {
    std::string out = "web page http://" + address_text(host_, bound_port_) + "/";
    for (size_t i = 0; i < hosts_.listed.size(); ++i)
        out += (i == 0 ? " (also as " : ", ") + hosts_.listed[i];
    return out + (hosts_.listed.empty() ? "" : ")");
}

std::unique_ptr<WebSide::Conn> WebSide::open_conn(base::UniqueFd fd, PeerAddress peer,
                                                  int64_t now_ms) {
    auto c = std::make_unique<Conn>();
    c->fd = std::move(fd);
    c->peer = std::move(peer);
    c->deadline_ms = now_ms + kHeadMs;
    c->last_heard_ms = now_ms;
    return c;
}

namespace {

// The response; a page file's body is sent from the loaded copy, so a
// client that does not read costs no copy of it.
void respond(WebSide::Conn& c, int status, int64_t now_ms, std::string_view type = {},
             std::string_view body = {}, std::string_view extra = {}) {
    if (body.empty() && type.empty()) {
        std::string text = std::to_string(status) + "\n";
        c.wire.append(http_response(status, "text/plain; charset=utf-8", text, extra));
    } else {
        std::string head = http_response(status, type, body, extra);
        c.wire.append(std::string_view(head).substr(0, head.size() - body.size()));
        c.body = body;
    }
    c.stage = Stage::kClosing;
    c.deadline_ms = now_ms + ListeningSide::kLingerMs;
}

// Reads what the socket has into c.rx up to `limit` bytes; false on the
// peer's end or an error.
bool receive(WebSide::Conn& c, size_t limit) {
    while (c.rx.size() < limit) {
        char buf[4096];
        size_t want = std::min(sizeof buf, limit - c.rx.size());
        ssize_t n = recv(c.fd.get(), buf, want, 0);
        if (n > 0) {
            c.rx.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && would_block();
    }
    return true;
}

// Writes the queued responses and frames, then a page file's body, until the
// socket would block; 1 when the connection is broken.
int send_wire(WebSide::Conn& c, bool* moved) {
    bool sent = false;
    int broken = c.wire.write_to(c.fd.get(), OutboundQueue::Sink::kSocket, &sent);
    *moved |= sent;
    while (broken == 0 && c.wire.empty() && !c.body.empty()) {
        ssize_t n = ::send(c.fd.get(), c.body.data(), c.body.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.body.remove_prefix(static_cast<size_t>(n));
            *moved = true;
            continue;
        }
        if (n < 0 && would_block())
            break;
        broken = 1;
    }
    return broken;
}

void fail_socket(WebSide::Conn& c, uint16_t code) {
    if (!c.close_sent) {
        c.wire.append(ws_close_frame(code));
        c.close_sent = true;
    }
    c.peer_closed = true;
    c.rx.clear();
}

}  // namespace

namespace {

// The address the caller reached (for a listener on every address), as a
// Host header names it: an IPv6 address in brackets.
std::string local_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    return bracketed(peer_address(addr).address);
}

}  // namespace

void WebSide::take_request(Conn& c, int64_t now_ms) {
    HttpRequest req;
    size_t used = 0;
    switch (http_parse_head(c.rx, &req, &used)) {
        case HeadStatus::kIncomplete:
            if (now_ms >= c.deadline_ms)
                respond(c, 408, now_ms);
            return;
        case HeadStatus::kTooLarge:
            respond(c, 431, now_ms);
            return;
        case HeadStatus::kBad:
            respond(c, 400, now_ms);
            return;
        case HeadStatus::kDone:
            break;
    }
    c.rx.erase(0, used);
    HostNames hosts = hosts_;
    if (host_ == "0.0.0.0" || host_ == "::")
        hosts.own.push_back(local_address(c.fd.get()));
    if (int refused = http_check_host(req, hosts); refused != 0) {
        respond(c, refused, now_ms);
        return;
    }
    if (req.method != "GET") {
        respond(c, 405, now_ms, {}, {}, "Allow: GET\r\n");
        return;
    }
    if (req.path == kLinePath && req.upgrade_websocket) {
        bool same_origin = !req.host.empty() && (req.origin == "http://" + req.host ||
                                                 req.origin == "https://" + req.host);
        if (!same_origin) {
            respond(c, 403, now_ms);
            return;
        }
        if (req.ws_version != "13" || req.ws_key.empty() || req.ws_key.size() > 64) {
            respond(c, 400, now_ms, {}, {}, "Sec-WebSocket-Version: 13\r\n");
            return;
        }
        c.wire.append(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            ws_accept(req.ws_key) + "\r\n\r\n");
        c.websocket = true;
        c.last_heard_ms = now_ms;
        // While the page is behind, its bytes wait here unframed rather
        // than in the socket as small frames, so the next frames are large.
        int unsent = kUnsentLimit;
        setsockopt(c.fd.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
        if (!take_call(c, now_ms))
            c.close_code = kWsTryAgainLater;  // the page tells the line is busy
        return;
    }
    for (const Asset& a : assets_) {
        if (a.path == req.path) {
            respond(c, 200, now_ms, a.type, a.body, a.path == "/" ? kPageHeaders : "");
            return;
        }
    }
    respond(c, 404, now_ms);
}

// Moves complete frames from c.rx to the caller's bytes while they fit.
bool WebSide::take_frames(Conn& c) {
    bool moved = false;
    c.more = false;
    while (!c.peer_closed && !c.rx.empty()) {
        WsFrame f;
        uint16_t code = 0;
        FrameStatus st = ws_parse_frame(c.rx, &f, &code);
        if (st == FrameStatus::kIncomplete)
            break;
        if (st == FrameStatus::kError) {
            fail_socket(c, code);
            return true;
        }
        bool data = f.opcode <= kWsBinary;
        if (data && inbound_.room() < f.payload.size()) {
            c.more = true;  // waits until the UART has taken enough
            break;
        }
        c.rx.erase(0, f.header_len + f.payload.size());
        moved = true;
        if (f.opcode == kWsPing) {
            c.wire.append(ws_frame(kWsPong, f.payload));
            continue;
        }
        if (f.opcode == kWsPong)
            continue;
        if (f.opcode == kWsClose) {
            uint16_t echo = 1000;
            if (f.payload.size() >= 2)
                echo = static_cast<uint16_t>((static_cast<uint8_t>(f.payload[0]) << 8) |
                                             static_cast<uint8_t>(f.payload[1]));
            fail_socket(c, echo);
            return true;
        }
        // Data: a message is one frame or a first frame and continuations.
        if ((f.opcode == kWsContinuation) != (c.message != 0)) {
            fail_socket(c, 1002);
            return true;
        }
        uint8_t kind = f.opcode == kWsContinuation ? c.message : f.opcode;
        if (kind == kWsText) {
            for (char ch : f.payload) {
                if (!c.utf8.feed(static_cast<uint8_t>(ch))) {
                    fail_socket(c, 1007);
                    return true;
                }
            }
            if (f.fin && !c.utf8.complete()) {
                fail_socket(c, 1007);
                return true;
            }
        }
        c.message = f.fin ? 0 : kind;
        inbound_.append(f.payload);
    }
    return moved;
}

void WebSide::frame_outbound(Conn& c) {
    while (c.pending() > 0 && c.wire_pending() < kWireLimit) {
        size_t n = std::min(c.pending(), kFrameBytes);
        c.wire.append(ws_frame(kWsBinary, c.outbound.front().substr(0, n)));
        c.outbound.consume(n);
    }
}

bool WebSide::service_conn(Conn& c, int64_t now_ms) {
    bool moved = false;
    // The socket is read only when the poll found it ready.
    const short any = POLLIN | POLLOUT | POLLRDHUP | POLLHUP | POLLERR;
    const bool io = c.ready.ready(any);
    const short found = c.ready.events;
    c.ready.used(any);
    if (c.stage == Stage::kHead) {
        size_t before = c.rx.size();
        bool open = !io || receive(c, kHttpMaxHead);
        moved |= c.rx.size() != before;
        // A peer that has sent all it will (shut its side) still gets the
        // answer to a whole request.
        take_request(c, now_ms);
        if (!open && c.stage == Stage::kHead) {
            c.done = true;
            return true;
        }
    }
    if (c.stage == Stage::kCall) {
        if (c.answered && !c.peer_closed) {
            size_t before = c.rx.size();
            if (io && !receive(c, kRxLimit))
                c.peer_closed = true;
            if (c.rx.size() != before)
                c.last_heard_ms = now_ms;
            moved |= take_frames(c) || c.rx.size() != before || c.peer_closed;
        } else if (!c.peer_closed && io) {
            // Not answered yet: leave the caller's bytes in the socket and
            // only look whether the caller has gone.
            if (caller_hung_up(c.fd.get(), found, c.ready.told)) {
                c.peer_closed = true;
                moved = true;
            }
        }
        if (!c.peer_closed && now_ms - c.last_heard_ms >= kPingMs) {
            c.wire.append(ws_frame(kWsPing, {}));
            c.last_heard_ms = now_ms;
        }
    }
    // Frames go out until the socket would block or nothing is left: bytes
    // left unframed while the socket could take them would wait for the
    // next service, as the poll asks only for room for framed bytes.
    for (;;) {
        if (c.stage == Stage::kCall && c.answered)
            frame_outbound(c);
        if (c.stage == Stage::kClosing) {
            frame_outbound(c);
            if (c.websocket && c.pending() == 0 && !c.close_sent) {
                c.wire.append(ws_close_frame(c.close_code));
                c.close_sent = true;
            }
        }
        if (c.wire_pending() == 0 || (c.send_blocked && !io))
            break;
        if (send_wire(c, &moved) != 0) {
            c.peer_closed = true;  // reset or broken
            c.body = {};
            c.outbound.release();
            if (c.stage != Stage::kCall)
                c.done = true;
        }
        c.send_blocked = c.wire_pending() > 0;
        if (c.send_blocked || c.pending() == 0)
            break;
    }
    if (c.stage == Stage::kClosing && !c.done) {
        if (c.wire_pending() == 0 && c.pending() == 0 && !c.shut) {
            shutdown(c.fd.get(), SHUT_WR);
            c.shut = true;
        }
        if (io && discard_until_closed(c.fd.get()))
            c.done = true;
        if (now_ms >= c.deadline_ms)
            c.done = true;
    }
    return moved;
}

void WebSide::collect_fds(std::vector<pollfd>& fds) const {
    collect_listener(fds);
    for (const auto& c : conns_) {
        short events = c->wire_pending() > 0 ? POLLOUT : 0;
        if (c->stage == Stage::kHead || c->stage == Stage::kClosing)
            events |= POLLIN;
        else if (!c->peer_closed && !c->answered)
            events |= POLLRDHUP;
        else if (!c->peer_closed && c->rx.size() < kRxLimit)
            events |= POLLIN;
        if (events != 0)
            fds.push_back({c->fd.get(), events, 0});
    }
}

void WebSide::let_go(Conn& c) {
    if (c.peer_closed)
        c.outbound.release();
}

}  // namespace line
