/*
 * Turns a machine option value into a ready line. make_line() looks at the word before the first
 * colon and hands the value on to make_modem() or make_serial(). The modem path works in two
 * passes: it first parses every comma-separated part into options and listeners, then builds the
 * modem and opens the listeners in the order given. Errors travel as a null line plus a text, and
 * *not_started is set only where a port or device fails to open. The functions at the end answer
 * questions about a line already built, or about the SSH key it would use.
 */
#include "platform/line/factory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/line/heap.h"
#include "platform/line/net_side.h"
#include "platform/line/serial_tty.h"
#include "platform/line/ssh_side.h"
#include "platform/line/virtual_modem.h"
#include "platform/line/web_protocol.h"
#include "platform/line/web_side.h"

namespace line {

namespace {

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part. The
// result therefore has at least one element, which make_serial() relies on when it reads parts[0].
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        // With no further separator the count is npos, which makes substr take the rest of the
        // text.
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// A decimal number in [lo, hi], or -1.
long parse_number(const std::string& text, long lo, long hi) {
    // Nine digits at most keep the value below 1,000,000,000, which fits a 32-bit long, so strtol
    // cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9)
        return -1;
    // strtol alone would also take leading spaces, a sign or trailing text, so each character is
    // checked first.
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v < lo || v > hi ? -1 : v;
}

// Lets a caller store the reason and return a null line in one statement. This is where a null
// `error` is handled, so code that writes through its own error pointer needs a real string.
std::unique_ptr<pc::Line> fail(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = text;
    return nullptr;
}

// [ADDR:]PORT of one way in, ADDR an IPv4 address, localhost or an IPv6
// address in brackets; 0 ok.
int parse_address(const std::string& value, const std::string& text, std::string* host, long* port,
                  std::string* error) {
    *host = "127.0.0.1";
    std::string port_text = text;
    if (!text.empty() && text[0] == '[') {
        // For "[::1]:2222" the bracket closes at index 4, the host is the three characters from
        // index 1, and the port text starts at index 6.
        size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "expected [IPv6]:PORT in '" + value + "'";
            return 1;
        }
        *host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        if (host->find('%') != std::string::npos) {
            *error = "a zone index is not taken in '" + value + "' (listen on [::] instead)";
            return 1;
        }
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        *error = "an IPv6 address goes in brackets, [ADDR]:PORT, in '" + value + "'";
        return 1;
    } else if (size_t colon = port_text.rfind(':'); colon != std::string::npos) {
        *host = port_text.substr(0, colon);
        port_text = port_text.substr(colon + 1);
    }
    // Reached by ":80" and by "[]:80"; an address that is left out together with its colon keeps
    // the default instead.
    if (host->empty()) {
        *error = "missing address before ':' in '" + value + "'";
        return 1;
    }
    *port = parse_number(port_text, 0, 65535);
    // Port 0 passes, while an empty port, as in "localhost:", fails here because parse_number()
    // refuses empty text.
    if (*port < 0) {
        *error = "bad port '" + port_text + "' in '" + value + "' (0 to 65535)";
        return 1;
    }
    return 0;
}

// "N/MINUTES" (N failed logons within MINUTES hold the address back for
// MINUTES) or "off"; 0 ok.
int parse_throttle(const std::string& text, ThrottleSettings* out) {
    if (text == "off") {
        // Zero can only come from "off", as the numeric form starts at 1. The window keeps the
        // value it had.
        out->failures = 0;
        return 0;
    }
    size_t slash = text.find('/');
    if (slash == std::string::npos)
        return 1;
    long failures = parse_number(text.substr(0, slash), 1, 1000);
    long minutes = parse_number(text.substr(slash + 1), 1, 10080);
    if (failures < 0 || minutes < 0)
        return 1;
    out->failures = static_cast<int>(failures);
    // The largest window, 10080 minutes, is 604,800,000 ms, which still fits a 32-bit long.
    out->window_ms = minutes * 60000;
    return 0;
}

// The ways into the virtual modem, by the prefix of a LINE part.
enum class Way { kNone, kTelnet, kTcp, kSsh, kWeb };

// The colon belongs to the prefix, so a bare "tcp" is no way in. *rest is written only when a
// prefix matches.
Way way_of(const std::string& part, std::string* rest) {
    static const struct {
        const char* prefix;
        Way way;
    } kWays[] = {
        {"telnet:", Way::kTelnet}, {"tcp:", Way::kTcp}, {"ssh:", Way::kSsh}, {"web:", Way::kWeb}};
    for (const auto& w : kWays) {
        size_t n = std::strlen(w.prefix);
        if (part.compare(0, n, w.prefix) == 0) {
            *rest = part.substr(n);
            return w.way;
        }
    }
    return Way::kNone;
}

// The SSH host key's file: the one the settings name, else the default.
std::string host_key_of(const LineSettings& settings) {
    return settings.ssh_host_key.empty() ? ssh_default_host_key_path() : settings.ssh_host_key;
}

// A LINE part's way in: where it listens, and for the web page the further
// names it is served as.
struct Listener {
    Way way;
    std::string host;
    long port;
    std::vector<std::string> names;
};

// The way in listening on host:port. A port it cannot bind sets
// *not_started (the start fails, not the option).
template <class Side>
std::unique_ptr<CallerSide> listening(std::unique_ptr<Side> side, const std::string& host, int port,
                                      std::string* error, bool* not_started) {
    // `side` is owned here, so a side that cannot listen is destroyed on return.
    if (side->listen_on(host, port, error) != 0) {
        *not_started = true;
        return nullptr;
    }
    return side;
}

std::unique_ptr<CallerSide> make_side(const Listener& l, const LineSettings& settings,
                                      std::string* error, bool* not_started) {
    Way way = l.way;
    const std::string& host = l.host;
    // parse_address() has already limited the port to 0 to 65535, so the narrowing loses nothing.
    int port = static_cast<int>(l.port);
    // Telnet and raw TCP callers share one class and differ only in the codec it is given.
    if (way == Way::kTelnet || way == Way::kTcp)
        return listening(
            std::make_unique<NetSide>(way == Way::kTelnet ? CodecKind::kTelnet : CodecKind::kRaw),
            host, port, error, not_started);
    if (way == Way::kSsh) {
        auto side = std::make_unique<SshSide>();
        // The key is loaded before the port is opened. A failure here leaves *not_started false,
        // so it counts as a bad value and not as a line that could not start.
        if (side->load_host_key(host_key_of(settings), settings.drive_dirs, error) != 0)
            return nullptr;
        return listening(std::move(side), host, port, error, not_started);
    }
    auto side = std::make_unique<WebSide>();
    // The names and the page's files are in place before the port opens, so the side does not
    // listen half set up.
    side->set_listed_hosts(l.names);
    if (side->load_page(settings.web_root.empty() ? web_default_root() : settings.web_root,
                        error) != 0)
        return nullptr;
    return listening(std::move(side), host, port, error, not_started);
}

// telnet:, tcp:, ssh: and web: parts, each a way in, and the modem's options.
std::unique_ptr<pc::Line> make_modem(const std::string& value, const LineSettings& settings,
                                     std::string* error, bool* not_started) {
    // The whole value is split, first prefix included, so the first way in is parsed like the
    // later ones.
    std::vector<std::string> parts = split(value, ',');
    HayesOptions options;
    ThrottleSettings throttle;
    std::vector<Listener> listeners;
    // No port is opened in this loop, so a mistake in the last part is reported before any
    // listener exists. Where isdn, rate= or throttle= is repeated, the last one counts.
    for (const std::string& part : parts) {
        std::string rest;
        Way way = way_of(part, &rest);
        if (way != Way::kNone) {
            Listener l{way, {}, 0, {}};
            std::string why;
            if (rest.empty())
                return fail(error, "missing port in '" + part + "' of '" + value + "'");
            // parse_address() writes through its error pointer without a check, and `error` may be
            // null here, so the reason goes through `why`.
            if (parse_address(value, rest, &l.host, &l.port, &why) != 0)
                return fail(error, why);
            listeners.push_back(l);
        } else if (part.rfind("host=", 0) == 0) {
            // A name the web page before it is also served as.
            std::string name;
            int port = 0;
            // The test looks at the last listener, not the last part, so "web:8023,isdn,host=NAME"
            // is accepted.
            if (listeners.empty() || listeners.back().way != Way::kWeb)
                return fail(error,
                            "option '" + part + "' of '" + value + "' must follow a web: listener");
            // `port` starts at 0, so a name passes only if the parser sets it negative. The
            // trailing colon has its own test.
            if (!http_parse_host(part.substr(5), &name, &port) || port >= 0 || part.back() == ':')
                return fail(error, "bad name in option '" + part + "' of '" + value +
                                       "' (host=NAME, without a port)");
            listeners.back().names.push_back(name);
        } else if (part == "isdn") {
            options.isdn = true;
        } else if (part.rfind("rate=", 0) == 0) {
            long rate = parse_number(part.substr(5), 1, 10000000);
            if (rate < 0)
                return fail(error, "bad rate in option '" + part + "' of '" + value + "'");
            options.report_rate = static_cast<int32_t>(rate);
        } else if (part.rfind("throttle=", 0) == 0) {
            if (parse_throttle(part.substr(9), &throttle) != 0)
                return fail(error, "bad throttle in option '" + part + "' of '" + value +
                                       "' (throttle=N/MINUTES or throttle=off)");
        } else {
            return fail(error, "unknown option '" + part + "' in '" + value +
                                   "' (isdn, rate=N, throttle=N/MINUTES, host=NAME, or a telnet:, "
                                   "tcp:, ssh: or web: listener)");
        }
    }
    auto modem = std::make_unique<VirtualModem>(CodecKind::kRaw, options);
    modem->set_throttle(throttle);
    // Listeners open in the order written. The first that fails ends the start, and the modem
    // built so far is destroyed on return.
    for (const Listener& l : listeners) {
        std::string why;
        auto side = make_side(l, settings, &why, not_started);
        if (!side)
            return fail(error, value + ": " + why);
        modem->add_side(std::move(side));
    }
    return modem;
}

std::unique_ptr<pc::Line> make_serial(const std::string& value, const std::string& rest,
                                      std::string* error, bool* not_started) {
    // Everything up to the first comma is the device, so a device path cannot contain a comma.
    std::vector<std::string> parts = split(rest, ',');
    if (parts[0].empty())
        return fail(error, "missing device in '" + value + "'");
    SerialOptions options;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "rtscts")
            options.rtscts = true;
        else
            return fail(error, "unknown option '" + parts[i] + "' in '" + value + "' (rtscts)");
    }
    auto tty = std::make_unique<SerialTty>();
    std::string why;
    // Only this failure sets *not_started; a missing device or an unknown option is a bad value.
    if (tty->open_device(parts[0], options, &why) != 0) {
        *not_started = true;
        return fail(error, value + ": " + why);
    }
    return tty;
}

}  // namespace

std::unique_ptr<pc::Line> make_line(const std::string& value, std::string* error,
                                    const LineSettings& settings, bool* not_started) {
    // A caller that passes no flag gets a local one, so the code below can write it without
    // checking. It is cleared first, so an old true does not survive a later parse error.
    bool unused = false;
    if (not_started == nullptr)
        not_started = &unused;
    *not_started = false;
    heap_keep_large_blocks_mapped();
    // Only the first colon splits: "telnet:[::1]:23" gives the kind "telnet" and the rest
    // "[::1]:23". With no colon at all the rest is empty, and a modem kind then reports a missing
    // port.
    size_t colon = value.find(':');
    std::string kind = colon == std::string::npos ? value : value.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    if (kind == "telnet" || kind == "tcp" || kind == "ssh" || kind == "web") {
        if (rest.empty())
            return fail(error, "missing port in '" + value + "' (" + kind + ":[ADDR:]PORT)");
        return make_modem(value, settings, error, not_started);
    }
    if (kind == "serial")
        return make_serial(value, rest, error, not_started);
    return fail(error, "unknown line '" + value + "' (telnet:[ADDR:]PORT, tcp:[ADDR:]PORT, " +
                           "ssh:[ADDR:]PORT, web:[ADDR:]PORT or serial:DEVICE)");
}

// Loads the key into a temporary side that does not listen. The path comes from host_key_of(), as
// in make_side(), so the text describes the key an ssh: part would use.
int line_ssh_fingerprint(const LineSettings& settings, std::string* text, std::string* error) {
    SshSide side;
    const std::string key = host_key_of(settings);
    if (side.load_host_key(key, settings.drive_dirs, error) != 0)
        return 1;
    *text = "ED25519 " + side.fingerprint() + " " + key;
    return 0;
}

int line_listen_port(const pc::Line* line) {
    return line != nullptr ? line->listen_port() : -1;
}

std::string line_describe(const pc::Line* line, const std::string& prefix) {
    // The cast gives null for a null line and for one that is no virtual modem; the loop then does
    // not run and the text stays empty.
    auto* modem = dynamic_cast<const VirtualModem*>(line);
    std::string out;
    for (size_t i = 0; modem != nullptr && i < modem->sides().count(); ++i)
        out += prefix + modem->sides().side(i)->describe() + "\n";
    return out;
}

}  // namespace line

namespace line {

void line_set_notice(pc::Line* line, std::function<void(const std::string&)> notice) {
    // A null line is ignored, so the result of a failed make_line() may be passed.
    if (line != nullptr)
        line->set_notice(std::move(notice));
}

}  // namespace line
