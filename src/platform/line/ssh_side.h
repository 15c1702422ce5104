// Callers by SSH (libssh's server API): any user name is let in without an
// SSH password, as the host's own logon follows; a pty and shell request
// makes the session channel the caller's line, 8-bit clean, and the
// channel's end is the caller hanging up. Exec, subsystems, X11, agent and
// port forwarding are refused, and so is a second channel.
//
// Bounded: a connection that has not sent its version line and the start
// of its key exchange within kQuietSetupMs goes; one that has gets
// kSetupMs (from its arrival) for the rest of setting up (key exchange, with
// the client's host-key question in its middle, authentication, the shell
// request). Authentication has kMaxAuthTries. Connections that have not
// become the caller are limited by kLimits (admission.h), and the caller's
// buffers have the limits of every way in
// (listening_side.h). Keep-alives find a caller who vanished.
//
// The channel ends as a shell's would: exit status 0 when the host hung up
// or the caller heard the busy notice, kExitLost when the call was lost (the
// caller's end went first, or the call was never answered).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/line/connected_side.h"
#include "platform/pc/line.h"

namespace line {

struct SshConn;

extern template class ConnectedSide<SshConn>;

class SshSide : public ConnectedSide<line::SshConn> {
  public:
    static constexpr int64_t kQuietSetupMs = 10000;
    static constexpr int64_t kSetupMs = 120000;
    static constexpr int kMaxAuthTries = 3;
    static constexpr PreCallLimits kLimits{4, 16};
    static constexpr int64_t kKeepAliveMs = 30000;
    static constexpr int kExitLost = 1;

    SshSide();
    ~SshSide() override;

    // Uses the Ed25519 host key in `path`, made (mode 0600, its directory
    // 0700) when there is none. A key inside one of `drive_dirs` (where a
    // caller could download it) or open to others is refused. 0 ok, 1 with
    // the reason in *error.
    int load_host_key(const std::string& path, const std::vector<std::string>& drive_dirs,
                      std::string* error);
    // "SHA256:..." of the host key, once loaded.
    const std::string& fingerprint() const { return fingerprint_; }
    int listen_on(const std::string& host, int port, std::string* error);

    std::string describe() const override;
    const char* way() const override { return "ssh"; }
    void collect_fds(std::vector<pollfd>& fds) const override;

  private:
    std::unique_ptr<Conn> open_conn(base::UniqueFd fd, PeerAddress peer, int64_t now_ms) override;
    bool service_conn(Conn& c, int64_t now_ms) override;
    bool step(Conn& c, int64_t now_ms);
    void let_go(Conn& c) override;
    void on_answer(Conn& c) override { fill(c); }
    bool fill(Conn& c);

    void* bind_ = nullptr;  // ssh_bind
    std::string key_path_;
    std::string fingerprint_;
};

// The default place of the SSH host key: $XDG_STATE_HOME/korvanel/, else
// ~/.local/state/korvanel/, as ssh_host_ed25519_key.
std::string ssh_default_host_key_path();

}  // namespace line
