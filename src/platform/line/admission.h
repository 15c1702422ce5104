// Who may hold a connection to a way in. Connections that have not reached
// the modem (setting up, hearing the busy notice, a call's last words) are
// limited per source address and in all, so that no one source, and no
// crowd of idle ones, keeps the way in from a caller: a new connection is
// always let in, and to make room the oldest such connection of its source
// goes when its source holds `per_source` of them, else the oldest of all
// when `total` are held.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace line {

struct PreCallLimits {
    size_t per_source;
    size_t total;
};

// The held connection that goes to let one from `source` in: its index, or
// -1 for none. Held connections are numbered oldest first; `source_of(i)`
// is the source of connection i, or nullptr for one that has reached the
// modem (the caller's), which never goes.
std::ptrdiff_t precall_victim(size_t held,
                              const std::function<const std::string*(size_t)>& source_of,
                              const std::string& source, const PreCallLimits& limits);

}  // namespace line
