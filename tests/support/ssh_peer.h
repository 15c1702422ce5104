// An SSH caller for the line tests: libssh's client on its own thread (its
// calls block), so the test thread can drive the modem meanwhile.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace linetest {

class SshCaller {
  public:
    SshCaller() = default;
    ~SshCaller();
    SshCaller(const SshCaller&) = delete;
    SshCaller& operator=(const SshCaller&) = delete;

    // Starts calling 127.0.0.1:port as `user` from the loopback address
    // `source`: key exchange, "none"
    // authentication, a session channel with a pty and a shell. Returns at
    // once; the call goes on in the thread.
    void dial(int port, const std::string& user = "guest", const std::string& source = "127.0.0.1");
    // Set once the shell has been granted; failed() once anything failed.
    bool shell() const { return shell_; }
    bool failed() const { return failed_; }
    // What has arrived on the channel so far.
    std::string received() const;
    // The same, read by read (a write of the host's arrives in one read).
    std::vector<std::string> reads() const;
    // The channel has ended (EOF or close from the host).
    bool closed() const { return closed_; }
    // Queues bytes for the channel.
    void send(const std::string& bytes);
    // Closes the channel and the connection.
    void hang_up() { stop_ = true; }
    // Ends what the caller sends (EOF on the channel) and goes on reading.
    void end_input() { end_input_ = true; }
    // The exit status the host sent before the channel ended; -1 for none
    // (or not yet closed).
    int exit_status() const { return exit_status_; }
    // The host key's "SHA256:..." as the client saw it.
    std::string fingerprint() const;

  private:
    void run(int port, std::string user, std::string source);

    std::thread thread_;
    mutable std::mutex mutex_;
    std::string received_;
    std::vector<std::string> reads_;
    std::string to_send_;
    std::string fingerprint_;
    std::atomic<bool> shell_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> end_input_{false};
    std::atomic<int> exit_status_{-1};
};

}  // namespace linetest
