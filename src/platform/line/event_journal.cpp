/*
 * Builds the host's event lines as strings and sends them through event_line(), which flushes each
 * one at once instead of leaving it in a buffer.
 */
#include "platform/line/event_journal.h"

#include <cstdio>

namespace line {

void event_line(const std::string& text) {
    std::fprintf(stderr, "korvanel: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string event_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out.push_back(c >= 0x20 && c < 0x7F && c != '"' ? c : '?');
    return out + "\"";
}

void event_logon_failed(const std::string& origin, const std::string& names) {
    event_line("logon failed: " + origin + " as " + event_quote(names));
}

std::string event_origin(const std::string& way, const std::string& address, int port) {
    return way + " from " + address + " port " + std::to_string(port);
}

void event_connection(const char* event, const std::string& way, const PeerAddress& peer) {
    event_line(std::string(event) + ": " + event_origin(way, peer.address, peer.port));
}

}  // namespace line
