#include "platform/line/factory.h"

#include <cstdlib>
#include <vector>

#include "platform/line/serial_tty.h"
#include "platform/line/virtual_modem.h"

namespace pc {

namespace {

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? at : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// A decimal number in [lo, hi], or -1.
long parse_number(const std::string& text, long lo, long hi) {
    if (text.empty() || text.size() > 9)
        return -1;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v < lo || v > hi ? -1 : v;
}

std::unique_ptr<Line> fail(std::string* error, const std::string& text) {
    if (error != nullptr)
        *error = text;
    return nullptr;
}

std::unique_ptr<Line> make_modem(CodecKind kind, const std::string& value, const std::string& rest,
                                 std::string* error) {
    std::vector<std::string> parts = split(rest, ',');
    std::string host = "127.0.0.1";
    std::string port_text = parts[0];
    size_t colon = port_text.rfind(':');
    if (colon != std::string::npos) {
        host = port_text.substr(0, colon);
        port_text = port_text.substr(colon + 1);
        if (host.empty())
            return fail(error, "missing address before ':' in '" + value + "'");
    }
    long port = parse_number(port_text, 0, 65535);
    if (port < 0)
        return fail(error, "bad port '" + port_text + "' in '" + value + "' (0 to 65535)");
    HayesOptions options;
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& opt = parts[i];
        if (opt == "isdn") {
            options.isdn = true;
        } else if (opt.rfind("rate=", 0) == 0) {
            long rate = parse_number(opt.substr(5), 1, 10000000);
            if (rate < 0)
                return fail(error, "bad rate in option '" + opt + "' of '" + value + "'");
            options.report_rate = static_cast<int32_t>(rate);
        } else {
            return fail(error, "unknown option '" + opt + "' in '" + value + "' (isdn, rate=N)");
        }
    }
    auto modem = std::make_unique<VirtualModem>(kind, options);
    std::string why;
    if (modem->listen_on(host, static_cast<int>(port), &why) != 0)
        return fail(error, value + ": " + why);
    return modem;
}

std::unique_ptr<Line> make_serial(const std::string& value, const std::string& rest,
                                  std::string* error) {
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
    if (tty->open_device(parts[0], options, &why) != 0)
        return fail(error, value + ": " + why);
    return tty;
}

}  // namespace

std::unique_ptr<Line> make_line(const std::string& value, std::string* error) {
    size_t colon = value.find(':');
    std::string kind = colon == std::string::npos ? value : value.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    if (kind == "telnet" || kind == "tcp") {
        if (rest.empty())
            return fail(error, "missing port in '" + value + "' (" + kind + ":[ADDR:]PORT)");
        return make_modem(kind == "telnet" ? CodecKind::kTelnet : CodecKind::kRaw, value, rest,
                          error);
    }
    if (kind == "serial")
        return make_serial(value, rest, error);
    return fail(error, "unknown line '" + value + "' (telnet:[ADDR:]PORT, tcp:[ADDR:]PORT or " +
                           "serial:DEVICE)");
}

int line_listen_port(const Line* line) {
    auto* modem = dynamic_cast<const VirtualModem*>(line);
    return modem != nullptr ? modem->bound_port() : -1;
}

}  // namespace pc
