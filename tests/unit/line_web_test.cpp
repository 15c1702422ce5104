// The virtual modem's web way in: the page's protocol pieces on recorded
// bytes, then real connections on 127.0.0.1: what is served and refused, a
// call over the page's WebSocket, frames that end it, the busy notice, and
// silent, slow or surplus clients. The modem's time is the rig's clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "../support/line_peer.h"
#include "../support/web_peer.h"
#include "platform/line/factory.h"
#include "platform/line/net_side.h"
#include "platform/line/virtual_modem.h"
#include "platform/line/web_protocol.h"
#include "platform/line/web_side.h"

namespace {

using linetest::Caller;
using linetest::LineRig;

// Feeds whole and cut-off heads to http_parse_head. The query is cut from the path ("/x?y=1" gives
// "/x"), and header names and the upgrade tokens match in any case. Upgrade without a matching
// Connection header is still a plain request, so the fourth case expects false.
TEST(WebProtocol, RequestHeads) {
    // Size beats completeness: 100 KiB with no blank line is kTooLarge, not kIncomplete, so a
    // client cannot make the parser wait forever for more. A finished head of 9023 bytes is
    // refused the same way.
    struct Case {
        std::string head;
        line::HeadStatus status;
        std::string method, path;
        bool upgrade;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", line::HeadStatus::kDone, "GET", "/", false},
        {"GET /x?y=1 HTTP/1.0\r\n\r\n", line::HeadStatus::kDone, "GET", "/x", false},
        {"GET /line HTTP/1.1\r\nUPGRADE: WebSocket\r\nconnection: keep-alive, upgrade\r\n\r\n",
         line::HeadStatus::kDone, "GET", "/line", true},
        {"GET /line HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", line::HeadStatus::kDone, "GET",
         "/line", false},
        {"GET / HTTP/1.1\r\nHost: h\r\n", line::HeadStatus::kIncomplete, "", "", false},
        {"GET / HTTP/2\r\n\r\n", line::HeadStatus::kBad, "", "", false},
        {"GET  / HTTP/1.1\r\n\r\n", line::HeadStatus::kBad, "", "", false},
        {"GET x HTTP/1.1\r\n\r\n", line::HeadStatus::kBad, "", "", false},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", line::HeadStatus::kBad, "", "", false},
        {"GET /" + std::string(100 * 1024, 'a'), line::HeadStatus::kTooLarge, "", "", false},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'b') + "\r\n\r\n", line::HeadStatus::kTooLarge,
         "", "", false},
    };
    for (const Case& c : cases) {
        line::HttpRequest req;
        size_t used = 0;
        // Cut to 60 characters because one of the heads is over 100 KiB long.
        SCOPED_TRACE(c.head.substr(0, 60));
        ASSERT_EQ(line::http_parse_head(c.head, &req, &used), c.status);
        // For the other statuses the method, path and upgrade columns are only fillers and are not
        // compared.
        if (c.status != line::HeadStatus::kDone)
            continue;
        // No case that parses carries a body, so the bytes used must be the whole head.
        EXPECT_EQ(used, c.head.size());
        EXPECT_EQ(req.method, c.method);
        EXPECT_EQ(req.path, c.path);
        EXPECT_EQ(req.upgrade_websocket, c.upgrade);
    }
    // The accept value is computed from the client's key, and a browser drops the WebSocket if it
    // does not match.
    EXPECT_EQ(line::ws_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Checks ws_parse_frame on one frame at a time: a frame, a request for more bytes, or an error
// with the close code to send. Clients must mask their frames, and control frames such as ping may
// be neither fragmented nor longer than 125 bytes, hence the 126-byte ping.
TEST(WebProtocol, ClientFrames) {
    using linetest::ws_client_frame;
    // Two header bytes, an eight-byte length of 2^63 - 1 and a four-byte mask make 14 bytes. The
    // refusal has to come from the claimed length alone, since no payload follows. The literal is
    // split because "abcd" are hex digits and would otherwise be read as part of the last \xFF
    // escape.
    std::string big_claim(
        "\x82\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
        "abcd",
        14);
    // `code` counts only for kError and `payload` only for kFrame. "payload to come" keeps 8 of 11
    // bytes: the 6-byte header and two of the five letters. Literals with NUL bytes in them need
    // their explicit length.
    struct Case {
        const char* what;
        std::string bytes;
        line::FrameStatus status;
        uint16_t code;
        std::string payload;
    } cases[] = {
        {"masked binary", ws_client_frame(2, "hi\xFF"), line::FrameStatus::kFrame, 0, "hi\xFF"},
        {"16-bit length", ws_client_frame(2, std::string(300, 'x')), line::FrameStatus::kFrame, 0,
         std::string(300, 'x')},
        {"half a header", ws_client_frame(2, "hi").substr(0, 1), line::FrameStatus::kIncomplete, 0,
         ""},
        {"payload to come", ws_client_frame(2, "hello").substr(0, 8),
         line::FrameStatus::kIncomplete, 0, ""},
        {"unmasked", ws_client_frame(2, "hi", true, false), line::FrameStatus::kError, 1002, ""},
        {"2^63 bytes claimed", big_claim, line::FrameStatus::kError, 1009, ""},
        {"just over the limit", ws_client_frame(2, std::string(line::kWsMaxPayload + 1, 'x')),
         line::FrameStatus::kError, 1009, ""},
        {"reserved bit", std::string("\xC2\x80\0\0\0\0", 6), line::FrameStatus::kError, 1002, ""},
        {"unknown opcode", ws_client_frame(3, ""), line::FrameStatus::kError, 1002, ""},
        {"fragmented ping", ws_client_frame(9, "", false), line::FrameStatus::kError, 1002, ""},
        {"long ping", ws_client_frame(9, std::string(126, 'p')), line::FrameStatus::kError, 1002,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line::WsFrame f;
        uint16_t code = 0;
        ASSERT_EQ(line::ws_parse_frame(c.bytes, &f, &code), c.status);
        if (c.status == line::FrameStatus::kError) {
            EXPECT_EQ(code, c.code);
        }
        if (c.status == line::FrameStatus::kFrame) {
            // The payload comes back unmasked.
            EXPECT_EQ(f.payload, c.payload);
            // header_len includes the length field and the mask, so this sum is what a reader must
            // consume to reach the next frame. For the 300-byte case it is 2 + 2 + 4 + 300 = 308.
            EXPECT_EQ(f.header_len + f.payload.size(), c.bytes.size());
        }
    }
}

// The invalid cases are overlong forms (C0 AF, E0 80 AF), a surrogate (ED A0 80), a value above
// U+10FFFF (F4 90 80 80), a byte that never occurs in UTF-8, a lone continuation byte and a
// character cut short.
TEST(WebProtocol, Utf8) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {{"plain", true},         {"\xC3\xA9t\xC3\xA9", true},
                 {"\xE2\x94\x80", true},  {"\xF0\x9F\x98\x80", true},
                 {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
                 {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
                 {"\xFF", false},         {"\x80", false},
                 {"\xC3", false}};
    for (const Case& c : cases) {
        // One checker lives through the whole text and gets it byte by byte, so its state must
        // carry a character across calls.
        line::Utf8Check check;
        bool ok = true;
        for (char ch : c.text)
            ok = ok && check.feed(static_cast<uint8_t>(ch));
        // feed() alone cannot reject "\xC3": it is a good first byte with nothing after it.
        // complete() catches that.
        EXPECT_EQ(ok && check.complete(), c.valid) << c.text;
    }
}

// The listener's own names must come with its own port, while listed names pass at any port. In
// the results, 0 means serve, 421 a well-formed name that is not ours, and 400 a Host that is
// missing, repeated or malformed. A repeat is refused even when both lines agree.
TEST(WebProtocol, OnlyTheListenersOwnHostIsServed) {
    line::HostNames names;
    names.own = {"127.0.0.1"};
    names.port = 8023;
    names.listed = {"bbs.example.org", "[::1]"};
    struct Case {
        const char* headers;  // from Host on
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:8023", 0},
        {"Host: 127.0.0.1.:8023", 0},  // a trailing dot is the same name
        {"Host: bbs.example.org", 0},  // a listed name at any port
        {"Host: BBS.Example.ORG.:443", 0},
        {"Host: [::1]:8023", 0},
        {"Host: 127.0.0.1:8024", 421},
        {"Host: 127.0.0.1", 421},  // port 80
        {"Host: evil.example:8023", 421},
        {"Host: bbs.example.org.evil.example", 421},
        {"Host: [::2]:8023", 421},
        {"Host: localhost:8023", 421},
        {"", 400},
        {"Host: ", 400},
        {"Host: 127.0.0.1:8023\r\nHost: 127.0.0.1:8023", 400},
        {"Host: 127.0.0.1:8023\r\nhost: evil.example", 400},
        {"Host: bbs.example.org..", 400},
        {"Host: ::1:8023", 400},
        {"Host: [::1", 400},
        {"Host: [::1]8023", 400},
        {"Host: 127.0.0.1:99999", 400},
        {"Host: 127.0.0.1:80a", 400},
        {"Host: me@127.0.0.1:8023", 400},
        {"Host: 127.0.0.1:8023/x", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        // The empty case gets no line end either, so the head has no Host line at all instead of a
        // blank line that would end it early.
        std::string head =
            linetest::http_get_head("/", std::string(c.headers) + (*c.headers != 0 ? "\r\n" : ""));
        line::HttpRequest req;
        size_t used = 0;
        // Even a malformed Host parses as a head; judging its value is left to http_check_host.
        ASSERT_EQ(line::http_parse_head(head, &req, &used), line::HeadStatus::kDone);
        EXPECT_EQ(line::http_check_host(req, names), c.status);
    }
    // A listener on port 80 is named without a port too.
    names.port = 80;
    // Filled in by hand instead of parsed, so host_fields must be set as well to stand for exactly
    // one Host line.
    line::HttpRequest req;
    req.host = "127.0.0.1";
    req.host_fields = 1;
    // The same bare name got 421 above, when the listener's port was 8023: without a port, Host
    // means port 80.
    EXPECT_EQ(line::http_check_host(req, names), 0);
}

// A modem with the web page first and telnet second.
struct WebModem {
    // `web` can add options but must still describe a web side, because the accessors below find
    // the sides by their position. Port 0 lets the system pick a free port, so tests ask
    // bound_port() for the real one.
    explicit WebModem(const std::string& web = "web:127.0.0.1:0") {
        rig = linetest::modem_rig(web + ",telnet:127.0.0.1:0", &modem);
    }
    // The cast gives null if side 0 is not a web side, and port() uses the result unchecked.
    line::WebSide* web() const { return dynamic_cast<line::WebSide*>(modem->sides().side(0)); }
    int port() const { return web()->bound_port(); }
    int telnet_port() const { return modem->sides().side(1)->bound_port(); }
    bool dcd() const { return (rig->status() & pc::kLineDCD) != 0; }
    // Sends `request` on a new connection and waits for the server to close.
    std::string fetch(const std::string& request) {
        // Only for requests the server ends by itself. An upgrade that is accepted and rings stays
        // open, so such tests hold their own Caller.
        Caller c;
        rig->add(&c);
        EXPECT_TRUE(c.dial(port()));
        c.send(request);
        // EXPECT, not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_TRUE(rig->until([&] { return c.closed(); }));
        return c.received;
    }
    // Opens the page's WebSocket and answers; true once CONNECT is seen.
    bool call(Caller& c) {
        rig->add(&c);
        if (!c.dial(port()))
            return false;
        // The Origin has to be the page's own, or the upgrade is refused with 403 and nothing
        // rings.
        c.send(linetest::ws_upgrade(port(), linetest::page_origin(port())));
        if (!rig->until([&] { return rig->dte_has("RING"); }))
            return false;
        rig->type("ATA\r");
        bool ok = rig->until([&] { return rig->dte_has("CONNECT 9600\r\n"); });
        // Drops the RING and CONNECT text, so that afterwards `dte` holds only what came during
        // the call. Tests that compare it whole or by position rely on this.
        rig->dte.clear();
        return ok && linetest::http_status(c.received) == 101;
    }
    line::VirtualModem* modem = nullptr;
    std::unique_ptr<LineRig> rig;
};

// Fetches the page and every script it names, then a table of requests that must each get their
// own refusal.
TEST(LineWeb, ServesThePageAndItsFilesAndNothingElse) {
    WebModem m;
    int p = m.port();
    std::string page = m.fetch(linetest::http_get(p, "/"));
    EXPECT_EQ(linetest::http_status(page), 200);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    // The page's scripts: its own, the terminal and the ZModem from npm.
    for (const char* script : {"/xterm.js", "/zmodem.js", "/cp437.js", "/transfer.js",
                               "/transfer_panel.js", "/term.js"}) {
        EXPECT_NE(page.find("<script src=\"" + std::string(script) + "\">"), std::string::npos)
            << script;
        // The query must not hinder finding the file.
        std::string lib = m.fetch(linetest::http_get(p, std::string(script) + "?v=1"));
        EXPECT_EQ(linetest::http_status(lib), 200) << script;
        EXPECT_NE(lib.find("Content-Type: text/javascript"), std::string::npos) << script;
    }
    // /line without an upgrade is 404. The oversized head is 431 although it has no Host, so size
    // is judged first. The last three are proper upgrades with no Origin, a foreign one, and the
    // right address at the wrong port; all get 403.
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {linetest::http_get(p, "/nope"), 404},
        {linetest::http_get(p, "/../web/index.html"), 404},
        {linetest::http_get(p, "/line"), 404},
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
             "\r\nContent-Length: 3\r\n\r\nabc",
         405},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n\r\n", 405},
        {"GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 431},
        {std::string("\x16\x03\x01\x02\x00\x01\r\n\r\n", 10), 400},
        {linetest::ws_upgrade(p, ""), 403},
        {linetest::ws_upgrade(p, "http://evil.example"), 403},
        {linetest::ws_upgrade(p, "http://127.0.0.1:1"), 403},
    };
    for (const Case& c : cases)
        EXPECT_EQ(linetest::http_status(m.fetch(c.request)), c.status) << c.request.substr(0, 60);
    EXPECT_EQ(m.rig->dte, "");  // nothing of that rang
}

// A page whose name was pointed at 127.0.0.1 gets nothing, with its own
// Origin or not; the operator's listed name is served.
TEST(LineWeb, AForeignHostIsRefusedAndAListedNameIsServed) {
    WebModem m("web:127.0.0.1:0,host=bbs.example.org");
    // The port is the real one, so the name is all that is wrong.
    std::string evil = "evil.example:" + std::to_string(m.port());
    // /line gets 421 here but 404 under the right name, which shows that the host is checked
    // before the path.
    for (const char* path : {"/", "/term.js", "/line"})
        EXPECT_EQ(
            linetest::http_status(m.fetch(linetest::http_get_head(path, "Host: " + evil + "\r\n"))),
            421)
            << path;
    // Origin and Host agree with each other here, so comparing the two would not be enough to
    // refuse it.
    EXPECT_EQ(
        linetest::http_status(m.fetch(linetest::ws_upgrade(m.port(), "http://" + evil, evil))),
        421);
    EXPECT_EQ(m.rig->dte, "");  // nothing rang
    EXPECT_EQ(
        linetest::http_status(m.fetch(linetest::http_get_head("/", "Host: bbs.example.org\r\n"))),
        200);
    Caller c;
    m.rig->add(&c);
    ASSERT_TRUE(c.dial(m.port()));
    // For a listed name an https Origin without a port is accepted, though the connection to the
    // modem itself is plain HTTP.
    c.send(linetest::ws_upgrade(m.port(), "https://bbs.example.org", "bbs.example.org"));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
    EXPECT_EQ(linetest::http_status(c.received), 101);
}

// Uses all 256 byte values so that any translation, escaping or dropped byte on the way shows up.
TEST(LineWeb, CallCarriesEveryByteBothWaysInAnyFraming) {
    WebModem m;
    Caller c;
    ASSERT_TRUE(m.call(c));
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    // One frame, then a fragmented message with a ping between its parts.
    c.send(linetest::ws_client_frame(2, all));
    // The parts are 100, 100 and 56 bytes. The ping between them must be answered without ending
    // the message or leaking "beat" into the data.
    c.send(linetest::ws_client_frame(2, all.substr(0, 100), false) +
           linetest::ws_client_frame(9, "beat") +
           linetest::ws_client_frame(0, all.substr(100, 100), false) +
           linetest::ws_client_frame(0, all.substr(200), true));
    // 256 bytes from the single frame and 256 from the fragmented message.
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte.size() >= 512; }));
    EXPECT_EQ(m.rig->dte, all + all);
    for (char ch : all)
        m.rig->line().write(static_cast<uint8_t>(ch));
    ASSERT_TRUE(m.rig->until([&] { return linetest::ws_data(c.received).size() >= 256; }));
    EXPECT_EQ(linetest::ws_data(c.received), all);
    bool ponged = false;
    for (const auto& f : linetest::ws_server_frames(c.received))
        ponged |= f.opcode == 0xA && f.payload == "beat";
    EXPECT_TRUE(ponged);
    // The page closing is the caller hanging up, after what it sent before.
    m.rig->dte.clear();
    // Five frames of the largest size, sent together with the close, so the modem learns of the
    // hangup while much data may still be undelivered.
    std::string burst;
    for (int i = 0; i < 5; ++i)
        burst += linetest::ws_client_frame(
            2, std::string(line::kWsMaxPayload, static_cast<char>('a' + i)));
    // The close payload is the code in network byte order: 0x03E8 is 1000, a normal closure.
    c.send(burst + linetest::ws_client_frame(8, std::string("\x03\xE8", 2)));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("NO CARRIER"); }));
    // The 2 is the CR LF ahead of the result text. An earlier position would mean the hangup
    // overtook some of the caller's bytes.
    EXPECT_EQ(m.rig->dte.find("NO CARRIER"), 5 * line::kWsMaxPayload + 2);
    EXPECT_FALSE(m.dcd());
    ASSERT_TRUE(m.rig->until([&] { return c.closed(); }));
    EXPECT_EQ(linetest::ws_close_code(c.received), 1000);
}

// Each bad frame must both report NO CARRIER to the host and close the socket with a code that
// fits: 1009 for too big, 1007 for bad text, 1002 for a protocol error. In the cut UTF-8 case the
// first part is a good beginning, and only the empty final part makes it wrong.
TEST(LineWeb, BadFramesEndTheCallAsALostCarrier) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"2^63 bytes claimed", std::string("\x82\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10), 1009},
        {"invalid UTF-8 text", linetest::ws_client_frame(1, "ok\xC0\xAF"), 1007},
        {"UTF-8 cut at the message's end",
         linetest::ws_client_frame(1, "\xE2\x94", false) + linetest::ws_client_frame(0, "", true),
         1007},
        {"unmasked", linetest::ws_client_frame(2, "x", true, false), 1002},
        {"continuation first", linetest::ws_client_frame(0, "x"), 1002},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh modem each time, since every case ends its call.
        WebModem m;
        Caller c;
        ASSERT_TRUE(m.call(c));
        c.send(k.bytes);
        ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("NO CARRIER"); }));
        ASSERT_TRUE(m.rig->until([&] { return c.closed(); }));
        EXPECT_EQ(linetest::ws_close_code(c.received), k.code);
    }
}

// The first block has a call up on the page and tries both ways in; the second has telnet on the
// line and tries the page.
TEST(LineWeb, BusyBothWaysBetweenThePageAndTelnet) {
    {
        WebModem m;
        Caller page;
        ASSERT_TRUE(m.call(page));
        Caller telnet;
        m.rig->add(&telnet);
        ASSERT_TRUE(telnet.dial(m.telnet_port()));
        ASSERT_TRUE(m.rig->until([&] { return telnet.closed(); }));
        EXPECT_EQ(telnet.received, line::NetSide::kBusyNotice);
        std::string second =
            m.fetch(linetest::ws_upgrade(m.port(), linetest::page_origin(m.port())));
        // The upgrade is accepted even though the line is busy, because a browser does not show a
        // script the body of a refused handshake. The notice travels as data, followed by the
        // close code.
        EXPECT_EQ(linetest::http_status(second), 101);
        EXPECT_EQ(linetest::ws_data(second), line::NetSide::kBusyNotice);
        EXPECT_EQ(linetest::ws_close_code(second), line::kWsTryAgainLater);
        // The refused callers must leave the first call untouched.
        EXPECT_TRUE(m.dcd());
        EXPECT_FALSE(page.closed());
    }
    {
        WebModem m;
        Caller telnet;
        m.rig->add(&telnet);
        ASSERT_TRUE(telnet.dial(m.telnet_port()));
        // Telnet is only ringing and was never answered, yet the line already counts as busy.
        ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
        std::string page = m.fetch(linetest::ws_upgrade(m.port(), linetest::page_origin(m.port())));
        EXPECT_EQ(linetest::ws_data(page), line::NetSide::kBusyNotice);
    }
}

TEST(LineWeb, ACallerNeverAnsweredHearsNoCarrierAfterS7) {
    WebModem m;
    Caller c;
    m.rig->add(&c);
    ASSERT_TRUE(c.dial(m.port()));
    c.send(linetest::ws_upgrade(m.port(), linetest::page_origin(m.port())));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("RING"); }));
    // 49 seconds on the rig's clock is still within the wait; the next 1.1 seconds take it past
    // 50.
    m.rig->advance(49000, 100);
    EXPECT_FALSE(c.closed());
    m.rig->advance(1100, 100);
    ASSERT_TRUE(m.rig->until([&] { return c.closed(); }));
    EXPECT_EQ(linetest::http_status(c.received), 101);
    EXPECT_EQ(linetest::ws_data(c.received), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(linetest::ws_close_code(c.received), 1000);  // the page says the call has ended
    // A closed connection stays counted for the linger time, so the clock has to pass it before
    // the count can be zero.
    m.rig->advance(line::NetSide::kLingerMs + 100, 100);
    EXPECT_EQ(m.web()->connections(), 0u);
}

TEST(LineWeb, AQuietCallIsPinged) {
    WebModem m;
    Caller c;
    ASSERT_TRUE(m.call(c));
    m.rig->advance(line::WebSide::kPingMs + 100, 100);
    // Other frames may arrive too, so this looks for a ping among everything received so far.
    ASSERT_TRUE(m.rig->until([&] {
        for (const auto& f : linetest::ws_server_frames(c.received))
            if (f.opcode == 0x9)
                return true;
        return false;
    }));
    c.send(linetest::ws_client_frame(0xA, ""));
    // Data after the pong shows that the ping left the call usable.
    c.send(linetest::ws_client_frame(2, "on"));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("on"); }));
    EXPECT_TRUE(m.dcd());
}

// Bytes written just before the hangup must reach the page ahead of the close frame.
TEST(LineWeb, HostHangingUpClosesThePageAfterItsLastBytes) {
    WebModem m;
    Caller c;
    ASSERT_TRUE(m.call(c));
    m.rig->type("bye");
    m.rig->line().set_control(false, true);  // DTR drop hangs up (&D2)
    ASSERT_TRUE(m.rig->until([&] { return c.closed(); }));
    EXPECT_EQ(linetest::ws_data(c.received), "bye");
    EXPECT_EQ(linetest::ws_close_code(c.received), 1000);
}

// One call stays up while 500 idle connections and one trickling client load the listener. It
// checks the number of connections held, the memory used and, at the end, that the call still
// carries data.
TEST(LineWeb, SlowSilentAndSurplusClientsAreClosedAndTheCallGoesOn) {
    WebModem m;
    Caller page;
    ASSERT_TRUE(m.call(page));
    long rss_before = 0;
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        // The second field is the resident size, counted in pages; the first is read only to get
        // past it.
        statm >> pages >> rss_before;
    }
    // A slowloris: a head that never ends, a byte at a time (from a source
    // of its own, so the swarm does not push it out).
    Caller slow;
    m.rig->add(&slow);
    ASSERT_TRUE(slow.dial(m.port(), "127.0.0.2"));
    linetest::Swarm swarm;
    size_t most = 0;
    for (int burst = 0; burst < 20; ++burst) {
        swarm.dial(m.port(), 25);
        // The predicate is never true, so this just pumps for a short while and lets the modem
        // deal with each 25 connections before the next burst.
        m.rig->until([&] { return false; }, 5);
        most = std::max(most, m.web()->connections());
    }
    // No blank line follows, so these heads stay unfinished as well.
    swarm.send_all("GET / HTTP/1.1\r\nHost: x\r\n");
    // Each pass moves the modem's clock by 20 x 10 = 200 ms but real time by about 1 ms, so the
    // slow client sends a byte every 2 seconds of modem time. The loop count only bounds a run in
    // which something never closes.
    for (int loop = 0; loop < 20000 && (swarm.closed() < swarm.size() || !slow.closed()); ++loop) {
        if (loop % 10 == 0 && !slow.closed())
            slow.send("X");
        for (int i = 0; i < 20; ++i) {
            m.rig->now_ms += 10;
            m.rig->pump();
            most = std::max(most, m.web()->connections());
        }
        usleep(1000);
    }
    EXPECT_EQ(swarm.closed(), 500);
    EXPECT_TRUE(slow.closed());
    // The steady trickle of bytes must not keep extending the time allowed for a head.
    EXPECT_EQ(linetest::http_status(slow.received), 408);
    // The swarm's source holds its share at most, beside the slowloris and
    // the caller.
    EXPECT_LE(most, line::WebSide::kLimits.per_source + 2);
    m.rig->advance(line::NetSide::kLingerMs + 100, 100);  // those answered linger that long
    EXPECT_EQ(m.web()->connections(), 1u);                // the caller's
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        long rss = 0;
        statm >> pages >> rss;
        // The growth in pages times the page size must stay under 16 MiB.
        EXPECT_LT((rss - rss_before) * sysconf(_SC_PAGESIZE), 16L << 20);
    }
    page.send(linetest::ws_client_frame(2, "still"));
    ASSERT_TRUE(m.rig->until([&] { return m.rig->dte_has("still"); }));
    EXPECT_TRUE(m.dcd());
}

}  // namespace
