/*
 * Runs one libssh client call on a thread of its own, from the connect through authentication and
 * a shell to a loop that exchanges bytes. The test's side reaches that thread through atomic flags
 * and, for strings, through copies made under the mutex. dial() starts the thread, and the
 * destructor stops and joins it.
 */
#include "ssh_peer.h"

#include <libssh/libssh.h>

namespace linetest {

SshCaller::~SshCaller() {
    // The exchange loop is where this flag is looked at, so during the setup the join waits for
    // the setup calls to return.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void SshCaller::dial(int port, const std::string& user, const std::string& source) {
    // The strings are captured by value because the thread outlives the arguments. One dial() per
    // object: assigning over a joinable std::thread terminates the process.
    thread_ = std::thread([this, port, user, source] { run(port, user, source); });
}

std::string SshCaller::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::string> SshCaller::reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

std::string SshCaller::fingerprint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fingerprint_;
}

void SshCaller::send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    to_send_ += bytes;
}

void SshCaller::run(int port, std::string user, std::string source) {
    ssh_session s = ssh_new();
    long timeout_s = 5;
    int no = 0;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_s);
    // Keeps the SSH configuration files of the user running the tests from changing the call.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_BINDADDR, source.c_str());
    ssh_channel ch = nullptr;
    bool ok = ssh_connect(s) == SSH_OK;
    if (ok) {
        ssh_key key = nullptr;
        unsigned char* hash = nullptr;
        size_t len = 0;
        if (ssh_get_server_publickey(s, &key) == SSH_OK &&
            ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
            char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
            std::lock_guard<std::mutex> lock(mutex_);
            fingerprint_ = fp != nullptr ? fp : "";
            ssh_string_free_char(fp);
            ssh_clean_pubkey_hash(&hash);
        }
        ssh_key_free(key);
    }
    ok = ok && ssh_userauth_none(s, nullptr) == SSH_AUTH_SUCCESS;
    // The first failure skips the remaining requests, but ch keeps a channel already made, so the
    // cleanup below can free it.
    ok = ok && (ch = ssh_channel_new(s)) != nullptr && ssh_channel_open_session(ch) == SSH_OK &&
         ssh_channel_request_pty_size(ch, "ansi", 80, 25) == SSH_OK &&
         ssh_channel_request_shell(ch) == SSH_OK;
    if (!ok) {
        failed_ = true;
    } else {
        shell_ = true;
        bool input_ended = false;
        while (!stop_) {
            if (end_input_ && !input_ended) {
                ssh_channel_send_eof(ch);
                input_ended = true;
            }
            char buf[4096];
            // Waits at most 20 ms, so the stop flag, the EOF and queued bytes get their turn on a
            // quiet channel. After data the loop reads again before it sends.
            int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 20);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(buf, static_cast<size_t>(n));
                reads_.emplace_back(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 || ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) {
                // Stored before closed_ is set, so a test that has seen closed() finds the status
                // in place.
                exit_status_ = ssh_channel_get_exit_status(ch);
                closed_ = true;
                break;
            }
            std::string out;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Swapped out under the lock, so a write that blocks does not hold up send() or
                // received().
                out.swap(to_send_);
            }
            if (!out.empty() && !input_ended &&
                ssh_channel_write(ch, out.data(), static_cast<uint32_t>(out.size())) < 0) {
                failed_ = true;
                break;
            }
        }
    }
    if (ch != nullptr) {
        ssh_channel_close(ch);
        ssh_channel_free(ch);
    }
    ssh_disconnect(s);
    ssh_free(s);
    // Failed and stopped calls get here too, so closed() becomes true for them as well.
    closed_ = true;
}

}  // namespace linetest
