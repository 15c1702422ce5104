#include "platform/line/ssh_side.h"

#include <errno.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/line/connected_side_impl.h"
#include "platform/line/listen_socket.h"
#include "platform/line/outbound_queue.h"

namespace line {

namespace {

constexpr int kBacklog = 64;
constexpr size_t kWriteChunk = 32768;

enum class Stage {
    kKex,      // key exchange under way
    kSetup,    // authentication, channel, pty and shell requests
    kCall,     // the caller's line
    kClosing,  // what is queued goes out, then the connection ends
};

ssh_bind as_bind(void* p) {
    return static_cast<ssh_bind>(p);
}

int make_dirs(const std::string& dir) {
    if (dir.empty())
        return 0;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : 1;
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && make_dirs(dir.substr(0, slash)) != 0)
        return 1;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 0 : 1;
}

// True when `path`'s directory (which exists) lies in or below `dir`.
bool lies_inside(const std::string& path, const std::string& dir) {
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    char a[PATH_MAX];
    char b[PATH_MAX];
    if (realpath(parent.c_str(), a) == nullptr || realpath(dir.c_str(), b) == nullptr)
        return false;
    std::string p = a;
    std::string d = b;
    if (d == "/")
        return true;
    return p == d || (p.size() > d.size() && p.compare(0, d.size(), d) == 0 && p[d.size()] == '/');
}

}  // namespace

std::string ssh_default_host_key_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string dir;
    if (state != nullptr && state[0] == '/') {
        dir = state;
    } else {
        const char* home = std::getenv("HOME");
        dir = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    return dir + "/korvanel/ssh_host_ed25519_key";
}

// `more`: libssh, or `last`, holds channel data that did not fit yet.
struct SshConn : ConnState<Stage> {
    SshSide* side = nullptr;
    ssh_session session = nullptr;
    ssh_event event = nullptr;
    ssh_channel channel = nullptr;
    ssh_callbacks_struct session_cb{};
    ssh_server_callbacks_struct server_cb{};
    ssh_channel_callbacks_struct channel_cb{};
    int64_t arrived_ms = 0;
    bool kex_started = false;  // the client has sent its version and KEXINIT
    int auth_tries = 0;
    bool authenticated = false;
    bool pty = false;
    bool shell = false;
    bool failed = false;
    bool eof_sent = false;
    bool remote_closed = false;  // the peer's close of the channel
    bool wrote = false;
    int exit_status = 0;   // sent before the channel's EOF
    bool backlog = false;  // libssh holds output the socket did not take yet
    bool looked = false;   // the last service let libssh at the socket
    // What libssh held when the channel ended: once the connection is gone
    // libssh no longer hands out what it has buffered.
    std::string last;
    size_t last_at = 0;  // what of `last` has gone to inbound_

    size_t pending() const { return outbound.size(); }
    bool finished() const { return failed; }
    int poll_fd() const { return ssh_get_fd(session); }

    ~SshConn() {
        if (event != nullptr) {
            ssh_event_remove_session(event, session);
            ssh_event_free(event);
        }
        if (channel != nullptr)
            ssh_channel_free(channel);
        if (session != nullptr) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
};

template class ConnectedSide<SshConn>;

namespace {

using Conn = SshSide::Conn;

Conn* conn_of(void* userdata) {
    return static_cast<Conn*>(userdata);
}

// libssh's progress through the key exchange: 0.6 once the client's KEXINIT
// has arrived (after its version line).
constexpr float kKexInitReceived = 0.6f;

void connect_status(void* userdata, float status) {
    if (status >= kKexInitReceived)
        conn_of(userdata)->kex_started = true;
}

int auth_none(ssh_session, const char*, void* userdata) {
    Conn* c = conn_of(userdata);
    c->authenticated = true;
    return SSH_AUTH_SUCCESS;
}

int auth_refused(Conn* c) {
    if (++c->auth_tries >= SshSide::kMaxAuthTries)
        c->failed = true;
    return SSH_AUTH_DENIED;
}

// A password is let in as "none" is (whatever it is), as the host asks for
// its own logon; public keys are refused and counted.
int auth_password(ssh_session, const char*, const char*, void* userdata) {
    Conn* c = conn_of(userdata);
    if (c->auth_tries >= SshSide::kMaxAuthTries)
        return auth_refused(c);
    c->authenticated = true;
    return SSH_AUTH_SUCCESS;
}

int auth_pubkey(ssh_session, const char*, ssh_key, char, void* userdata) {
    return auth_refused(conn_of(userdata));
}

int pty_request(ssh_session, ssh_channel, const char*, int, int, int, int, void* userdata) {
    Conn* c = conn_of(userdata);
    if (c->shell)
        return -1;
    c->pty = true;
    return 0;
}

int shell_request(ssh_session, ssh_channel, void* userdata) {
    Conn* c = conn_of(userdata);
    if (c->shell)
        return -1;
    c->shell = true;
    return 0;
}

int refuse_request(ssh_session, ssh_channel, const char*, void*) {
    return -1;
}
int refuse_env(ssh_session, ssh_channel, const char*, const char*, void*) {
    return -1;
}
int window_change(ssh_session, ssh_channel, int, int, int, int, void*) {
    return 0;
}

// The channel's end comes before the connection's (in the same read, as
// often as not): what libssh holds is taken now, while it still hands it out.
// No more data follows the end, so this is all there is.
void take_last(Conn* c, ssh_channel channel) {
    for (int n; (n = ssh_channel_poll(channel, 0)) > 0;) {
        size_t at = c->last.size();
        c->last.resize(at + static_cast<size_t>(n));
        int got =
            ssh_channel_read_nonblocking(channel, c->last.data() + at, static_cast<uint32_t>(n), 0);
        c->last.resize(at + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0)
            break;
    }
}

void channel_eof(ssh_session, ssh_channel channel, void* userdata) {
    conn_of(userdata)->peer_closed = true;
    take_last(conn_of(userdata), channel);
}
void channel_close(ssh_session, ssh_channel channel, void* userdata) {
    conn_of(userdata)->peer_closed = true;
    conn_of(userdata)->remote_closed = true;
    take_last(conn_of(userdata), channel);
}

// One session channel per connection; further ones are refused.
ssh_channel open_session(ssh_session session, void* userdata) {
    Conn* c = conn_of(userdata);
    if (c->channel != nullptr || !c->authenticated)
        return nullptr;
    c->channel = ssh_channel_new(session);
    if (c->channel == nullptr)
        return nullptr;
    ssh_callbacks_init(&c->channel_cb);
    c->channel_cb.userdata = c;
    c->channel_cb.channel_pty_request_function = pty_request;
    c->channel_cb.channel_shell_request_function = shell_request;
    c->channel_cb.channel_exec_request_function = refuse_request;
    c->channel_cb.channel_subsystem_request_function = refuse_request;
    c->channel_cb.channel_env_request_function = refuse_env;
    c->channel_cb.channel_pty_window_change_function = window_change;
    c->channel_cb.channel_eof_function = channel_eof;
    c->channel_cb.channel_close_function = channel_close;
    ssh_set_channel_callbacks(c->channel, &c->channel_cb);
    return c->channel;
}

// Moves queued bytes into the channel as far as the peer's window allows.
void flush(Conn& c) {
    c.wrote = false;
    if (c.channel == nullptr || c.remote_closed || !ssh_channel_is_open(c.channel)) {
        c.outbound.release();
        return;
    }
    while (!c.outbound.empty()) {
        uint32_t window = ssh_channel_window_size(c.channel);
        size_t n = std::min({c.pending(), static_cast<size_t>(window), kWriteChunk});
        if (n == 0)
            break;
        int w = ssh_channel_write(c.channel, c.outbound.front().data(), static_cast<uint32_t>(n));
        if (w <= 0) {
            if (w < 0)
                c.failed = true;
            break;
        }
        c.outbound.consume(static_cast<size_t>(w));
        c.wrote = true;
    }
}

}  // namespace

SshSide::SshSide() : ConnectedSide(kLimits, kKeepAliveMs) {
    ssh_init();
}

SshSide::~SshSide() {
    caller_ = nullptr;
    conns_.clear();
    if (bind_ != nullptr)
        ssh_bind_free(as_bind(bind_));
}

int SshSide::load_host_key(const std::string& path, const std::vector<std::string>& drive_dirs,
                           std::string* error) {
    ssh_key key = nullptr;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = "SSH host key " + path + " is not a regular file";
            return 1;
        }
        if ((st.st_mode & 077) != 0) {
            *error = "SSH host key " + path + " is open to others (chmod 600 it)";
            return 1;
        }
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
            *error = "cannot read the SSH host key " + path;
            return 1;
        }
    } else {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && make_dirs(path.substr(0, slash)) != 0) {
            *error = "cannot make the directory of the SSH host key " + path;
            return 1;
        }
    }
    for (const std::string& dir : drive_dirs) {
        if (lies_inside(path, dir)) {
            ssh_key_free(key);
            *error = "the SSH host key " + path + " lies inside the drive " + dir;
            return 1;
        }
    }
    if (key == nullptr) {
        char* text = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
            ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
            ssh_key_free(key);
            *error = "cannot make an SSH host key";
            return 1;
        }
        base::UniqueFd fd(
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        size_t len = std::strlen(text);
        bool ok = fd.valid() && write(fd.get(), text, len) == static_cast<ssize_t>(len) &&
                  fsync(fd.get()) == 0;
        ssh_string_free_char(text);
        if (!ok) {
            int why = errno;
            ssh_key_free(key);
            if (fd.valid())
                unlink(path.c_str());
            errno = why;
            *error = "cannot write the SSH host key " + path + ": " + std::strerror(errno);
            return 1;
        }
    }
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    ssh_key pub = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
        ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
        if (fp != nullptr) {
            fingerprint_ = fp;
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(pub);
    ssh_key_free(key);
    key_path_ = path;
    return 0;
}

int SshSide::listen_on(const std::string& host, int port, std::string* error) {
    if (key_path_.empty()) {
        *error = "no SSH host key";
        return 1;
    }
    ssh_bind b = ssh_bind_new();
    bool no = false;
    if (b == nullptr || ssh_bind_options_set(b, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_bind_options_set(b, SSH_BIND_OPTIONS_HOSTKEY, key_path_.c_str()) != SSH_OK) {
        if (b != nullptr)
            ssh_bind_free(b);
        *error = "cannot set up SSH";
        return 1;
    }
    bind_ = b;
    return listen(host, port, kBacklog, error);
}

std::string SshSide::describe() const {
    return "ssh " + address_text(host_, bound_port_) + ", host key ED25519 " + fingerprint_ + " (" +
           key_path_ + ")";
}

std::unique_ptr<SshSide::Conn> SshSide::open_conn(base::UniqueFd fd, PeerAddress peer,
                                                  int64_t now_ms) {
    auto c = std::make_unique<Conn>();
    c->side = this;
    c->peer = std::move(peer);
    c->session = ssh_new();
    if (c->session == nullptr)
        return nullptr;
    // The session owns the descriptor from here on, once it took it.
    const bool accepted = ssh_bind_accept_fd(as_bind(bind_), c->session, fd.get()) == SSH_OK;
    if (accepted || ssh_get_fd(c->session) == fd.get())
        fd.release();
    if (!accepted) {
        ssh_free(c->session);
        c->session = nullptr;
        return nullptr;
    }
    ssh_set_blocking(c->session, 0);
    ssh_callbacks_init(&c->session_cb);
    c->session_cb.userdata = c.get();
    c->session_cb.connect_status_function = connect_status;
    ssh_set_callbacks(c->session, &c->session_cb);
    ssh_callbacks_init(&c->server_cb);
    c->server_cb.userdata = c.get();
    c->server_cb.auth_none_function = auth_none;
    c->server_cb.auth_password_function = auth_password;
    c->server_cb.auth_pubkey_function = auth_pubkey;
    c->server_cb.channel_open_request_session_function = open_session;
    ssh_set_server_callbacks(c->session, &c->server_cb);
    // A refusal lists "password" (which is let in like "none"): a list
    // without a name is not a valid reply.
    ssh_set_auth_methods(c->session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    c->arrived_ms = now_ms;
    c->deadline_ms = now_ms + kQuietSetupMs;
    c->last_heard_ms = now_ms;
    return c;
}

bool SshSide::fill(Conn& c) {
    bool moved = false;
    if (!c.last.empty() && inbound_.room() > 0) {
        size_t n = std::min(inbound_.room(), c.last.size() - c.last_at);
        inbound_.append(std::string_view(c.last).substr(c.last_at, n));
        c.last_at += n;
        if (c.last_at == c.last.size()) {
            c.last = std::string();
            c.last_at = 0;
        }
        moved = true;
    }
    for (size_t room; c.last.empty() && (room = inbound_.room()) > 0;) {
        uint8_t buf[kInboundCapacity];
        int n = ssh_channel_read_nonblocking(c.channel, buf, static_cast<uint32_t>(room), 0);
        if (n > 0) {
            inbound_.append(
                std::string_view(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)));
            c.last_heard_ms = now_ms_;
            moved = true;
            continue;
        }
        if (n < 0)
            c.failed = true;
        break;
    }
    c.more = !c.last.empty() || (!c.failed && ssh_channel_poll(c.channel, 0) > 0);
    return moved;
}

// One connection's step; true when anything moved. Sets c.failed when the
// connection is to be dropped.
bool SshSide::step(Conn& c, int64_t now_ms) {
    bool moved = false;
    // libssh reads and writes the socket only when the poll found it ready.
    const short any = POLLIN | POLLOUT | POLLHUP | POLLERR;
    const bool io = c.ready.ready(any);
    c.ready.used(any);
    c.looked = io;
    if (c.stage == Stage::kKex && io) {
        int rc = ssh_handle_key_exchange(c.session);
        if (rc == SSH_OK) {
            c.event = ssh_event_new();
            if (c.event == nullptr || ssh_event_add_session(c.event, c.session) != SSH_OK) {
                c.failed = true;
                return true;
            }
            c.stage = Stage::kSetup;
            moved = true;
        } else if (rc != SSH_AGAIN) {
            c.failed = true;
            return true;
        }
    }
    // A person may read the host-key question for a while: the client that
    // has begun its key exchange gets the long limit.
    if (c.kex_started && c.stage != Stage::kClosing)
        c.deadline_ms = std::max(c.deadline_ms, c.arrived_ms + SshSide::kSetupMs);
    if (c.stage == Stage::kKex) {
        if (now_ms >= c.deadline_ms)
            c.failed = true;
        return moved;
    }
    if ((io && ssh_event_dopoll(c.event, 0) == SSH_ERROR) || !ssh_is_connected(c.session)) {
        c.peer_closed = true;
        c.remote_closed = true;
        if (c.stage != Stage::kCall)
            c.failed = true;
    }
    switch (c.stage) {
        case Stage::kKex:
            break;
        case Stage::kSetup:
            if (c.failed || c.remote_closed || now_ms >= c.deadline_ms) {
                c.failed = true;
                return true;
            }
            if (!c.shell)
                break;
            moved = true;
            take_call(c, now_ms);
            break;
        case Stage::kCall:
            if (c.answered) {
                flush(c);
                moved |= c.wrote;
                if (io || c.more)
                    moved |= fill(c);
            }
            if (now_ms - c.last_heard_ms >= kKeepAliveMs) {
                ssh_send_keepalive(c.session);
                c.last_heard_ms = now_ms;
            }
            break;
        case Stage::kClosing:
            // The last bytes, the exit status, then EOF and close; the
            // connection ends once the client has closed it, as a client
            // that is told to disconnect first may drop what it has not
            // shown yet and ends as if the connection had failed.
            flush(c);
            moved |= c.wrote;
            if (c.pending() == 0 && !c.eof_sent && c.channel != nullptr && !c.remote_closed &&
                ssh_channel_is_open(c.channel)) {
                if (c.shell)
                    ssh_channel_request_send_exit_status(c.channel, c.exit_status);
                ssh_channel_send_eof(c.channel);
                ssh_channel_close(c.channel);
                c.eof_sent = true;
            }
            if (!ssh_is_connected(c.session) || now_ms >= c.deadline_ms ||
                (c.pending() == 0 && !c.eof_sent)) {
                ssh_blocking_flush(c.session, 0);
                c.failed = true;  // done: drop it
            }
            break;
    }
    return moved;
}

bool SshSide::service_conn(Conn& c, int64_t now_ms) {
    const bool moved = step(c, now_ms);
    // Output libssh still holds goes when the socket is writable again.
    if (c.wrote || c.backlog || c.looked)
        c.backlog =
            !c.failed && c.event != nullptr && ssh_blocking_flush(c.session, 0) == SSH_AGAIN;
    if (caller_ == &c && c.failed)
        c.peer_closed = true;  // the caller's end: the modem hangs up
    return moved;
}

void SshSide::collect_fds(std::vector<pollfd>& fds) const {
    collect_listener(fds);
    for (const auto& c : conns_) {
        socket_t fd = ssh_get_fd(c->session);
        if (fd < 0)
            continue;
        short events = POLLIN;
        if (c->wrote || c->backlog ||
            (c->pending() > 0 && c->channel != nullptr && ssh_channel_window_size(c->channel) > 0 &&
             c->answered))
            events |= POLLOUT;
        fds.push_back({fd, events, 0});
    }
}

void SshSide::let_go(Conn& c) {
    // A call that was never answered, or whose caller's end went first, is
    // lost. A caller who only ended its input still hears how it ended.
    if (c.peer_closed || !c.answered)
        c.exit_status = kExitLost;
    if (c.peer_closed) {
        c.outbound.release();
        c.last = std::string();
        c.last_at = 0;
        if (c.failed || c.remote_closed || c.channel == nullptr ||
            !ssh_channel_is_open(c.channel) || !ssh_is_connected(c.session))
            c.failed = true;
    }
}

}  // namespace line
