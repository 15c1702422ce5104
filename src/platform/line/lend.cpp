/*
 * Starts a child process on a line's descriptors and turns the way it ended into one result
 * number. line_run_child only checks its arguments and passes the request to the line; the rest
 * are separate steps for a back-end: prepare the terminal, start the child, filter typed bytes,
 * wait.
 */
#include "platform/line/lend.h"

#include <errno.h>
#include <sys/wait.h>

#include "platform/base/process_end.h"
#include "platform/base/spawn.h"

namespace line {

namespace {

constexpr char kBs = 0x08;
constexpr char kDel = 0x7F;

}  // namespace

int line_run_child(pc::Line* line, const std::vector<std::string>& argv,
                   const pc::ChildOptions& options) {
    if (line == nullptr || argv.empty())
        return -1;
    return line->run_child(argv, options);
}

pid_t lend_spawn(const std::vector<std::string>& argv, const pc::ChildOptions& options, int in_fd,
                 int out_fd, bool controlling) {
    base::ChildLaunch launch;
    launch.argv = argv;
    launch.stdin_fd = in_fd;
    launch.stdout_fd = out_fd;
    launch.stderr_fd = options.stderr_to_line ? out_fd : -1;
    launch.new_session = true;
    launch.controlling = controlling;
    launch.cwd = options.cwd;
    launch.extra_fds = options.extra_fds;
    // A program that does not start has ended with 127, the result then.
    return base::spawn_child(launch).pid;
}

void lend_shell_termios(termios* t) {
    // Plain assignment clears the other input flags, IXON among them, so Ctrl-S and Ctrl-Q reach
    // the child as bytes; c_cflag is only added to, which keeps the character size.
    t->c_iflag = ICRNL;
    t->c_oflag = OPOST | ONLCR;
    t->c_cflag |= CREAD;
    t->c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t->c_cc[VINTR] = 0x03;
    t->c_cc[VQUIT] = 0x1C;
    t->c_cc[VERASE] = kDel;
    t->c_cc[VKILL] = 0x15;
    t->c_cc[VEOF] = 0x04;
    t->c_cc[VSUSP] = 0x1A;
    t->c_cc[VWERASE] = 0x17;
    t->c_cc[VLNEXT] = 0x16;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

void lend_shell_input(std::string* bytes, bool* after_cr) {
    std::string out;
    out.reserve(bytes->size());
    for (char c : *bytes) {
        // The state outlives the call: "a\r" followed by "\nb" yields "a\r" and then "b". A lone
        // LF passes, and so does the second LF of CR LF LF.
        const bool lf_of_crlf = *after_cr && c == '\n';
        *after_cr = c == '\r';
        if (!lf_of_crlf)
            out.push_back(c == kBs ? kDel : c);
    }
    bytes->swap(out);
}

// Exit status 3 gives 3, death by SIGHUP (signal 1) gives 129, and any other status gives -1.
int lend_exit_code(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

int lend_wait(pid_t pid) {
    // A stop request hangs the child up: the host is about to close the line.
    int status = base::stop_aware_wait(pid, true);
    return status < 0 ? -1 : lend_exit_code(status);
}

}  // namespace line
