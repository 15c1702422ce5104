#include "platform/dos/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace dos {

namespace {

SandboxSettings settings;

// The unprivileged user and group a root host's programs run as (nobody).
constexpr const char* kNobody = "65534";
// Places for the private home directory, the first one outside every drive.
constexpr const char* kHomes[] = {"/home/caller", "/run/caller"};
// The top-level names that lead into /usr (links on a merged /usr) or hold
// what /bin/sh and the programs need to start.
constexpr const char* kSystemDirs[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Of /etc only what the dynamic loader, the time of day and terminals need;
// no accounts (passwd, group, shadow), no host names or resolver.
constexpr const char* kEtcFiles[] = {"/etc/ld.so.cache", "/etc/ld.so.conf",   "/etc/ld.so.conf.d",
                                     "/etc/localtime",   "/etc/alternatives", "/etc/terminfo",
                                     "/etc/inputrc"};
// Run inside by /bin/sh: tells the host through descriptor 3 that the
// sandbox stands, then becomes the program.
constexpr const char* kStart = "printf . >&3; exec 3>&-; exec \"$@\"";
constexpr const char* kStartErrorsToOutput = "printf . >&3; exec 3>&-; exec \"$@\" 2>&1";
constexpr int kFirstFd = 3;

bool inside(const std::string& path, const std::string& root) {
    if (root == "/")
        return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

void add(std::vector<std::string>& argv, std::initializer_list<std::string> words) {
    argv.insert(argv.end(), words);
}

// The system's directories read-only, each as it is on the host: a link
// stays a link, a directory is bound.
void add_system(std::vector<std::string>& argv) {
    add(argv, {"--ro-bind", "/usr", "/usr"});
    for (const char* dir : kSystemDirs) {
        struct stat st {};
        if (lstat(dir, &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlink(dir, target, sizeof target - 1);
            if (n > 0)
                add(argv, {"--symlink", std::string(target, static_cast<size_t>(n)), dir});
        } else if (S_ISDIR(st.st_mode)) {
            add(argv, {"--ro-bind", dir, dir});
        }
    }
    for (const char* file : kEtcFiles)
        add(argv, {"--ro-bind-try", file, file});
}

}  // namespace

void sandbox_configure(const SandboxSettings& s) {
    settings = s;
}

const SandboxSettings& sandbox_settings() {
    return settings;
}

std::string sandbox_home(const std::vector<std::string>& drives) {
    for (const char* home : kHomes) {
        if (std::none_of(drives.begin(), drives.end(),
                         [&](const std::string& root) { return inside(home, root); }))
            return home;
    }
    return "";
}

// `dir` read-only in itself: a read-only bind over it, then its real
// subdirectories and the drives inside it bound writable again.
void freeze(std::vector<std::string>& argv, const std::string& dir,
            const std::vector<std::string>& drives) {
    add(argv, {"--ro-bind", dir, dir});
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name == "." || name == ".." ||
                fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const std::string sub = (dir == "/" ? "" : dir) + "/" + name;
            add(argv, {"--bind", sub, sub});
        }
        closedir(d);
    }
    for (const std::string& root : drives) {
        if (root != dir && inside(root, dir))
            add(argv, {"--bind", root, root});
    }
}

int sandbox_prepare(const SandboxView& view, const std::vector<std::string>& command,
                    SandboxLaunch* out) {
    const std::string home = sandbox_home(view.drives);
    if (home.empty() || command.empty())
        return 1;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    out->started.reset(pipe_fds[0]);
    out->fds.clear();
    out->fds.emplace_back(pipe_fds[1]);

    std::vector<std::string>& argv = out->argv;
    argv = {settings.program, "--die-with-parent", "--unshare-user", "--unshare-pid",
            "--unshare-net",  "--unshare-ipc",     "--unshare-uts",  "--unshare-cgroup-try"};
    if (geteuid() == 0)
        add(argv, {"--uid", kNobody, "--gid", kNobody});
    add(argv, {"--cap-drop", "ALL"});
    add_system(argv);
    add(argv, {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp", "--dir", home});
    // Outer drives first, so that a drive inside another is bound over it.
    std::vector<std::string> drives = view.drives;
    std::sort(drives.begin(), drives.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (const std::string& root : drives)
        add(argv, {"--bind", root, root});
    if (!view.frozen_dir.empty())
        freeze(argv, view.frozen_dir, drives);
    // A hidden file becomes an empty one that nobody may read.
    for (const std::string& path : view.hidden) {
        base::UniqueFd empty(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!empty.valid())
            return 1;
        const int fd = kFirstFd + static_cast<int>(out->fds.size());
        out->fds.push_back(std::move(empty));
        add(argv, {"--perms", "0000", "--ro-bind-data", std::to_string(fd), path});
    }
    for (const std::string& path : view.read_only)
        add(argv, {"--ro-bind", path, path});
    add(argv, {"--setenv", "HOME", home, "--setenv", "HISTFILE", "/dev/null", "--unsetenv",
               "TMPDIR", "--chdir", view.cwd, "--", "/bin/sh", "-c",
               view.errors_to_output ? kStartErrorsToOutput : kStart, "sh"});
    argv.insert(argv.end(), command.begin(), command.end());
    return 0;
}

bool sandbox_started(const SandboxLaunch& launch) {
    char byte = 0;
    return launch.started.valid() && read(launch.started.get(), &byte, 1) == 1;
}

}  // namespace dos
