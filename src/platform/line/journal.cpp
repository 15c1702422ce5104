/*
 * Builds short event texts and writes each as one prefixed line to standard error, flushed at
 * once.
 */
#include "platform/line/journal.h"

#include <cstdio>

namespace pc {

void journal_line(const std::string& text) {
    std::fprintf(stderr, "korvanel: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string journal_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out.push_back(c >= 0x20 && c < 0x7F && c != '"' ? c : '?');
    return out + "\"";
}

void journal_logon_failed(const std::string& origin, const std::string& names) {
    journal_line("logon failed: " + origin + " as " + journal_quote(names));
}

std::string journal_origin(const std::string& way, const std::string& address, int port) {
    return way + " from " + address + " port " + std::to_string(port);
}

}  // namespace pc
