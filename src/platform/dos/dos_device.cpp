/*
 * Maps drive letters and DOS paths onto host directories and works out what a path names. Drives
 * are mounted first; start_in then fixes the current drive and the home directory, which later
 * calls rely on. A path passes through split, which lists its parts from the drive root, and walk,
 * which looks each part up with list, enters it with step and lets follow handle links, holding
 * every entered directory open. The outcome is a DosResolved with names and descriptors for
 * callers to act on. The DOS names list hands out are remembered per directory, so later listings
 * can keep them.
 */
#include "platform/dos/dos_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <tuple>

#include "platform/dos/dos_names.h"

namespace dos {

namespace {

// Symbolic links followed in one resolution before it counts as a loop.
constexpr int kMaxLinks = 40;

// The resolved host path of `path`, or "" when it does not resolve (missing,
// a dangling link, a loop). Used only for the host paths given at start-up.
std::string real_of(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    // errno stays as realpath left it, because mount and start_in build their message from it.
    if (r == nullptr)
        return std::string();
    std::string out(r);
    free(r);
    return out;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The part of host path `path` below `root` ("" for the root itself), or
// false when it does not lie there.
bool below(const std::string& root, const std::string& path, std::string* rest) {
    // This root already ends in the separator, so the general test below, which expects a '/'
    // after the root, would not fit it.
    if (root == "/") {
        if (path.empty() || path[0] != '/')
            return false;
        *rest = path.substr(1);
        return true;
    }
    if (path == root) {
        rest->clear();
        return true;
    }
    // The character after the root must be a separator: for root /srv/a, the path /srv/ab is
    // outside while /srv/a/b gives "b".
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        path[root.size()] == '/') {
        *rest = path.substr(root.size() + 1);
        return true;
    }
    return false;
}

// The '/'-separated parts of `path`, without empty ones and ".".
std::vector<std::string> host_parts_of(const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(pos, end - pos);
        // ".." is kept, for follow to apply. For example a//./b/ gives a and b.
        if (!part.empty() && part != ".")
            out.push_back(part);
        pos = end + 1;
    }
    return out;
}

// The entry of `entries` a DOS path part names: its DOS name, else the host
// name exactly, else the host name in any letter case.
const DosDirEntry* match(const std::vector<DosDirEntry>& entries, const std::string& part) {
    std::string upper = dos_upper(part);
    // Three full passes, so that a DOS name anywhere in the list beats a host name that stands
    // earlier. The result points into entries and lives no longer than that vector.
    for (const auto& e : entries) {
        if (e.dos_name == upper)
            return &e;
    }
    for (const auto& e : entries) {
        if (e.host_name == part)
            return &e;
    }
    for (const auto& e : entries) {
        if (dos_upper(e.host_name) == upper)
            return &e;
    }
    return nullptr;
}

// When an entry came into being, for ordering entries that want the same DOS
// name: its birth time where the filesystem keeps one, then its inode number.
std::tuple<int64_t, uint32_t, uint64_t> age_of(int dir_fd, const std::string& name) {
    struct statx sx {};
    // An entry that cannot be examined sorts behind those with a known age.
    if (statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) != 0)
        return {INT64_MAX, 0, 0};
    // Without a birth time the seconds are 0 for such entries, so their inode numbers decide the
    // order.
    if ((sx.stx_mask & STATX_BTIME) == 0)
        return {0, 0, sx.stx_ino};
    return {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec, sx.stx_ino};
}

}  // namespace

// A resolution in progress: the directories entered below the root, each
// held open, by their real host names.
struct Dos::Walk {
    struct Level {
        std::string host;
        std::string dos;  // "" until known
        base::UniqueFd fd;
    };
    int drive = -1;
    int root = -1;
    std::vector<Level> levels;
    // Counted over the whole walk, including links met inside other links' targets.
    int links = 0;
    // The final entry when it is not a directory.
    bool file = false;
    std::string file_name;
    std::string file_dos;
    struct stat st {};

    // The descriptor is borrowed and becomes invalid when its level is popped.
    int top() const { return levels.empty() ? root : levels.back().fd.get(); }
    int parent_of(size_t level) const { return level == 0 ? root : levels[level - 1].fd.get(); }
    std::vector<std::string> hosts() const {
        std::vector<std::string> out;
        for (const auto& l : levels)
            out.push_back(l.host);
        return out;
    }
};

int Dos::mount(char letter, const std::string& host_dir, std::string* error) {
    char up = dos_upper(std::string(1, letter))[0];
    if (up < 'A' || up > 'Z') {
        *error = "not a drive letter";
        return 1;
    }
    // The drive entry is filled in only after every check has passed, so a failed mount leaves the
    // letter free.
    Drive& d = drives_[up - 'A'];
    if (d.mounted) {
        *error = std::string("drive ") + up + ": is already mounted";
        return 1;
    }
    std::string real = real_of(host_dir);
    // Saved at once, because the stat below may change errno.
    const int why = errno;
    struct stat st {};
    if (real.empty() || stat(real.c_str(), &st) != 0) {
        *error = strerror(real.empty() ? why : errno);
        return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "not a directory";
        return 1;
    }
    // Resolution starts from this descriptor and not from the path text, so a drive keeps its
    // directory even if the path later names another.
    base::UniqueFd root(open(real.c_str(), O_PATH | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (!root.valid()) {
        *error = strerror(errno);
        return 1;
    }
    d.mounted = true;
    d.root = real;
    d.root_fd = std::move(root);
    d.cwd_host.clear();
    // The first drive mounted becomes the current one; start_in may change that.
    if (current_drive_ < 0)
        current_drive_ = up - 'A';
    return 0;
}

int Dos::start_in(const std::string& host_cwd, std::string* error) {
    std::string real = real_of(host_cwd);
    if (real.empty()) {
        *error = "start directory " + host_cwd + ": " + strerror(errno);
        return 1;
    }
    // With no drive mounted, the start directory itself becomes the root of C:.
    if (std::none_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.mounted; })) {
        if (mount('C', real, error) != 0)
            return 1;
    }
    // The drive with the longest root that holds the directory (mounts may nest).
    int best = -1;
    std::string rest;
    for (int i = 0; i < kDrives; ++i) {
        std::string r;
        // With roots /srv and /srv/games, the directory /srv/games/x belongs to the second drive,
        // with x as the rest.
        if (drives_[i].mounted && below(drives_[i].root, real, &r) &&
            (best < 0 || drives_[i].root.size() > drives_[best].root.size())) {
            best = i;
            rest = r;
        }
    }
    if (best < 0) {
        *error = "start directory " + real + " lies outside every drive";
        return 1;
    }
    std::vector<Part> parts;
    for (const auto& name : host_parts_of(rest)) {
        // open_level would refuse such a name as well; testing here gives a message that says
        // which name is at fault.
        if (dos_hidden_name(name)) {
            *error = "start directory " + real + " lies below " + name +
                     ", a name beginning with '.' that no drive shows";
            return 1;
        }
        // The true marks a host name, which walk uses as it stands without looking up a DOS name.
        parts.push_back(Part{name, true});
    }
    DosResolved home;
    if (walk(best, parts, false, &home) != 0 || !home.is_dir) {
        *error = "start directory " + real + " cannot be entered";
        return 1;
    }
    // State changes only once the walk has succeeded. home_fd_ stays open so that find_home can
    // recognise the directory after it has been moved or renamed.
    current_drive_ = best;
    drives_[best].cwd_host = home.host_parts;
    home_drive_ = best;
    home_fd_ = std::move(home.self);
    home_parts_ = home.host_parts;
    return 0;
}

int Dos::find_home(DosResolved* out) {
    struct stat held {};
    // The held descriptor gives the identity that every candidate place is compared with.
    if (!mounted(home_drive_) || !home_fd_.valid() || fstat(home_fd_.get(), &held) != 0)
        return -1;
    // Where it was, else where the held directory lies now.
    std::vector<std::vector<std::string>> places = {home_parts_};
    char link[32];
    // Resolving this /proc link gives the path where the held directory lies at present, even if
    // it was renamed since.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", home_fd_.get());
    std::string rest;
    if (below(drives_[home_drive_].root, real_of(link), &rest))
        places.push_back(host_parts_of(rest));
    for (const auto& place : places) {
        std::vector<Part> parts;
        for (const auto& name : place)
            parts.push_back(Part{name, true});
        // The inode comparison keeps out a different directory that has taken over the old path.
        if (walk(home_drive_, parts, false, out) == 0 && out->is_dir &&
            dos_same_inode(out->st, held)) {
            // The place that worked is tried first next time.
            home_parts_ = out->host_parts;
            return 0;
        }
    }
    return -1;
}

int Dos::enter_home() {
    DosResolved home;
    if (find_home(&home) != 0)
        return -1;
    // The drive and its directory are set together, and only after home was found, so a failure
    // changes neither.
    current_drive_ = home_drive_;
    drives_[home_drive_].cwd_host = home.host_parts;
    return 0;
}

int Dos::resolve_in_home(const char* name, bool allow_new, DosResolved* out) {
    DosResolved home;
    // The name must be relative to home, so a leading separator or a drive letter is refused
    // before home is searched for.
    if (name == nullptr || name[0] == '\0' || is_separator(name[0]) ||
        strchr(name, ':') != nullptr || find_home(&home) != 0)
        return -1;
    std::vector<Part> parts;
    for (const auto& level : home.host_parts)
        parts.push_back(Part{level, true});
    std::string part;
    // The terminating zero is handled like a separator, so the last part goes through the same
    // checks as the others.
    for (const char* p = name;; ++p) {
        if (*p != '\0' && !is_separator(*p)) {
            part += *p;
            continue;
        }
        if (part.empty() || part == "..")
            return -1;
        if (part != ".")
            parts.push_back(Part{part, false});
        part.clear();
        if (*p == '\0')
            break;
    }
    return walk(home_drive_, parts, allow_new, out);
}

bool Dos::mounted(int drive) const {
    // The range is tested before the table is indexed, so callers may pass any number, including
    // the -1 of a drive not yet set.
    return drive >= 0 && drive < kDrives && drives_[drive].mounted;
}

int Dos::select_drive(int drive) {
    if (!mounted(drive))
        return -1;
    current_drive_ = drive;
    return 0;
}

std::vector<std::string> Dos::cwd(int drive) const {
    if (!mounted(drive))
        return {};
    // The directory is stored by host names, and walking them yields the DOS names that those
    // levels have now.
    std::vector<Part> parts;
    for (const auto& name : drives_[drive].cwd_host)
        parts.push_back(Part{name, true});
    DosResolved r;
    if (walk(drive, parts, false, &r) == 0)
        return r.dos_parts;
    std::vector<std::string> out;  // a level removed meanwhile
    for (const auto& name : drives_[drive].cwd_host)
        out.push_back(dos_upper(name));
    return out;
}

int Dos::set_cwd(const DosResolved& dir) {
    if (!mounted(dir.drive) || !dir.exists || !dir.is_dir)
        return -1;
    size_t length = 3;  // "C:\"
    // GAMES and SAVE give 3 + 5 + 4 + 1 = 13, the length of C:\GAMES\SAVE. The first name needs no
    // extra separator, as the 3 already includes it.
    for (size_t i = 0; i < dir.dos_parts.size(); ++i)
        length += dir.dos_parts[i].size() + (i == 0 ? 0 : 1);
    if (length > kMaxDirPath)
        return -1;
    // These are the real host names after links were followed, so the stored directory does not
    // depend on how the path was spelled.
    drives_[dir.drive].cwd_host = dir.host_parts;
    return 0;
}

bool Dos::holds_a_cwd(const DosResolved& r) const {
    if (!mounted(r.drive))
        return false;
    const auto& cwd = drives_[r.drive].cwd_host;
    // A prefix test: with GAMES/SAVE current, the entry GAMES matches, but GAMES/SAVE/OLD does
    // not. Empty entry_parts, the drive root, match every current directory.
    return r.entry_parts.size() <= cwd.size() &&
           std::equal(r.entry_parts.begin(), r.entry_parts.end(), cwd.begin());
}

std::vector<std::string> Dos::roots() const {
    std::vector<std::string> out;
    for (const Drive& d : drives_) {
        if (d.mounted)
            out.push_back(d.root);
    }
    return out;
}

std::string Dos::host_path(const DosResolved& r) const {
    // r must come from a successful resolution, as its drive is used as an index without a check.
    std::string out = drives_[r.drive].root;
    for (const auto& name : r.host_parts)
        out += (out == "/" ? "" : "/") + name;
    return out;
}

std::vector<DosDirEntry> Dos::list(int dir_fd) const {
    struct stat dir_st {};
    if (fstat(dir_fd, &dir_st) != 0)
        return {};
    std::vector<std::string> names;
    // dir_fd may be an O_PATH descriptor, which cannot be read from, so the directory is opened
    // again through it.
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        // fdopendir takes over the descriptor when it succeeds and closedir then closes it; after
        // a failure it must be closed here.
        if (fd >= 0)
            close(fd);
        return {};
    }
    while (dirent* e = readdir(d)) {
        if (!dos_hidden_name(e->d_name))
            names.emplace_back(e->d_name);
    }
    closedir(d);
    // Sorting makes the result independent of the order in which the filesystem returns entries.
    std::sort(names.begin(), names.end());

    const auto key = std::make_pair(dir_st.st_dev, dir_st.st_ino);
    // Bounds the memory spent on remembered names: a directory not seen before empties a full
    // table, a known one does not. This must come before the reference into the table is taken.
    if (given_.size() >= kMaxNamedDirs && given_.count(key) == 0)
        given_.clear();
    std::map<std::string, std::string>& given = given_[key];
    // Names wanted by more than one entry, or held by another: who gets
    // them is decided by what each had, then by age.
    std::vector<std::string> kept(names.size());
    std::map<std::string, int> claims;
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = given.find(names[i]);
        if (it != given.end())
            kept[i] = it->second;
        ++claims[dos_wanted_name(names[i])];
        // A held name that differs from the wanted one is a claim of its own. If one entry wants X
        // and another holds X while wanting Y, X counts 2 and the first entry is contested.
        if (!kept[i].empty() && kept[i] != dos_wanted_name(names[i]))
            ++claims[kept[i]];
    }
    struct Order {
        // False sorts before true, so entries that already had a name come ahead of new ones.
        bool fresh;
        std::tuple<int64_t, uint32_t, uint64_t> age;
        size_t index;
    };
    std::vector<Order> order;
    for (size_t i = 0; i < names.size(); ++i) {
        // Asking for an age costs a system call per entry, so it is done just for entries whose
        // wanted name has more than one claim.
        const bool contested = claims[dos_wanted_name(names[i])] > 1;
        order.push_back(Order{kept[i].empty(),
                              contested ? age_of(dir_fd, names[i]) : std::make_tuple(0L, 0u, 0ul),
                              i});
    }
    // Host names are unique within a directory, so comparing them last leaves no ties and the
    // order is the same every time.
    std::sort(order.begin(), order.end(), [&](const Order& a, const Order& b) {
        return std::tie(a.fresh, a.age, names[a.index]) < std::tie(b.fresh, b.age, names[b.index]);
    });
    std::vector<std::string> ordered_names;
    std::vector<std::string> ordered_kept;
    for (const auto& o : order) {
        ordered_names.push_back(names[o.index]);
        ordered_kept.push_back(kept[o.index]);
    }
    // The two lists run in parallel, with an empty string where an entry had no name yet.
    const auto dos = dos_short_names(ordered_names, ordered_kept);
    std::vector<DosDirEntry> out(names.size());
    // Rebuilding the record from the present entries forgets the names of those that are gone.
    given.clear();
    for (size_t k = 0; k < order.size(); ++k) {
        // The saved index puts each result back in host name order, whatever order the names were
        // assigned in.
        out[order[k].index] = DosDirEntry{ordered_names[k], dos[k]};
        given[ordered_names[k]] = dos[k];
    }
    return out;
}

// Splits a DOS path into its drive and its parts from the root, with "." and
// ".." applied (".." at the root fails). Relative paths start at the drive's
// current directory.
int Dos::split(const char* dos_path, int* drive, std::vector<Part>* parts) const {
    if (dos_path == nullptr)
        return -1;
    const char* p = dos_path;
    *drive = current_drive_;
    // With C: as the drive, C:SAVE starts from its current directory and C:\SAVE from its root;
    // \SAVE starts from the root of the current drive.
    if (p[0] != '\0' && p[1] == ':') {
        *drive = dos_upper(std::string(1, p[0]))[0] - 'A';
        p += 2;
    }
    // A character that is not a letter gives a number outside the table and fails here.
    if (!mounted(*drive))
        return -1;
    parts->clear();
    if (!is_separator(*p)) {
        for (const auto& name : drives_[*drive].cwd_host)
            parts->push_back(Part{name, true});
    }
    while (*p != '\0') {
        // A run of separators counts as one.
        while (is_separator(*p))
            ++p;
        const char* start = p;
        while (*p != '\0' && !is_separator(*p))
            ++p;
        std::string part(start, p);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts->empty())
                return -1;
            // ".." is applied to the text alone: in A\B\..\C the part B is dropped without
            // checking that it exists.
            parts->pop_back();
            continue;
        }
        parts->push_back(Part{part, false});
    }
    return 0;
}

// Returns 0 for an entry that is not a link, 1 for a link, which is then held itself, and -1 on
// failure. Refusing '/' limits each call to one level.
int Dos::open_level(int dir_fd, const std::string& name, base::UniqueFd* out,
                    struct stat* st) const {
    if (name.empty() || dos_hidden_name(name) || name.find('/') != std::string::npos)
        return -1;
    // Nothing is read or written through these descriptors. openat2 refuses
    // flags that O_PATH ignores, O_NOCTTY among them; openat drops them.
    int fd = -1;
    if (openat2_) {
        open_how how{};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        // A link in the last position, opened with O_PATH and O_NOFOLLOW, is still returned as
        // itself under these flags, which is how follow gets it.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
        fd = static_cast<int>(syscall(SYS_openat2, dir_fd, name.c_str(), &how, sizeof how));
        // A kernel without it, or a sandbox that filters it out.
        if (fd < 0 && (errno == ENOSYS || errno == EPERM))
            openat2_ = false;
    }
    // Not an else: the call that has just found openat2 unusable goes on with openat, and later
    // calls skip the first attempt.
    if (!openat2_)
        fd = openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    out->reset(fd);
    if (fstat(fd, st) != 0)
        return -1;
    return S_ISLNK(st->st_mode) ? 1 : 0;
}

// Enters level `host_name` of the walk's directory: a directory becomes the
// new top, a link is followed, anything else must be the last level.
int Dos::step(Walk& w, const std::string& host_name, bool last) const {
    base::UniqueFd fd;
    struct stat st {};
    const int kind = open_level(w.top(), host_name, &fd, &st);
    if (kind < 0)
        return -1;
    // A link adds no level of its own; the levels its target passes through are added instead.
    if (kind == 1)
        return follow(w, fd.get(), last);
    if (S_ISDIR(st.st_mode)) {
        // The DOS name is left blank here, as only walk knows whether the part it looked up
        // applies to this level.
        w.levels.push_back(Walk::Level{host_name, "", std::move(fd)});
        return 0;
    }
    // A file in the middle of a path cannot be entered.
    if (!last)
        return -1;
    w.file = true;
    w.file_name = host_name;
    w.file_dos.clear();
    w.st = st;
    return 0;
}

// Follows the symbolic link held by `link_fd`, found in the walk's top
// directory, one host level at a time: ".." at the root, an absolute target
// outside the drive or too many links fail.
int Dos::follow(Walk& w, int link_fd, bool last) const {
    // step and follow call each other, and this count ends the recursion when links form a loop:
    // the 41st link fails.
    if (++w.links > kMaxLinks)
        return -1;
    char buf[PATH_MAX];
    // The empty name reads the link held by the descriptor, so it is the same one that open_level
    // examined, even if the name has since changed.
    const ssize_t n = readlinkat(link_fd, "", buf, sizeof buf - 1);
    // An empty target fails too, so target[0] below exists.
    if (n <= 0)
        return -1;
    std::string target(buf, static_cast<size_t>(n));
    if (target[0] == '/') {
        std::string rest;
        // For a drive root of /srv/c, the target /srv/c/sub restarts the walk at the root with
        // sub.
        if (!below(drives_[w.drive].root, target, &rest))
            return -1;
        w.levels.clear();
        target = rest;
    }
    const std::vector<std::string> parts = host_parts_of(target);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (w.levels.empty())
                return -1;
            // Going up drops a held level and does not ask the filesystem for "..", so the walk
            // cannot rise above the drive root.
            w.levels.pop_back();
            continue;
        }
        // A file is accepted just at the end of the target, and only when the link itself ended
        // the path.
        if (step(w, parts[i], last && i + 1 == parts.size()) != 0)
            return -1;
    }
    return 0;
}

// Resolves `parts` from the root of `drive`, one directory level at a time.
int Dos::walk(int drive, const std::vector<Part>& parts, bool allow_new, DosResolved* out) const {
    *out = DosResolved{};
    out->drive = drive;
    Walk w;
    w.drive = drive;
    w.root = drives_[drive].root_fd.get();
    // With no parts the drive root is meant: the loop is skipped and entry_parts stays empty,
    // which dos_rename and dos_replace test for.
    out->entry_dir = drives_[drive].root_fd.dup();
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (dos_has_wildcards(part.name))
            return -1;
        std::string host = part.name;
        std::string dos_name;
        // Host names skip the lookup. Others are matched against the listing, which also yields
        // the DOS name.
        if (!part.host) {
            const auto entries = list(w.top());
            const DosDirEntry* e = match(entries, part.name);
            if (e == nullptr) {
                // Only the last part may be missing, and it must be valid as a DOS name to be
                // offered for creation.
                if (!last || !allow_new || !dos_name_valid(part.name))
                    return -1;
                // For a new entry, dir is the directory it would go into, and exists is left
                // unset. The file or directory itself is not created here.
                out->new_name = dos_upper(part.name);
                out->dir.reset(fcntl(w.top(), F_DUPFD_CLOEXEC, 0));
                out->entry_dir = out->dir.dup();
                out->entry_name = out->new_name;
                for (auto& l : w.levels)
                    out->host_parts.push_back(l.host);
                out->host_parts.push_back(out->new_name);
                out->entry_parts = out->host_parts;
                for (size_t k = 0; k < w.levels.size(); ++k) {
                    if (w.levels[k].dos.empty()) {
                        for (const auto& pe : list(w.parent_of(k))) {
                            if (pe.host_name == w.levels[k].host)
                                w.levels[k].dos = pe.dos_name;
                        }
                    }
                    out->dos_parts.push_back(w.levels[k].dos);
                }
                out->dos_parts.push_back(out->new_name);
                return out->dir.valid() ? 0 : -1;
            }
            host = e->host_name;
            dos_name = e->dos_name;
        }
        // Recorded before the step, so the entry fields describe what the path names even when
        // that is a link, while dir, name and st describe where it leads.
        if (last) {
            out->entry_dir.reset(fcntl(w.top(), F_DUPFD_CLOEXEC, 0));
            out->entry_name = host;
            out->entry_parts = w.hosts();
            out->entry_parts.push_back(host);
        }
        seam(host);
        // Taken before the step to tell afterwards whether it simply entered one level or went
        // through a link.
        const size_t depth = w.levels.size();
        const int links = w.links;
        if (step(w, host, last) != 0)
            return -1;
        // After a link, the DOS name found belongs to the link and not to the directory or file
        // reached, so it is left blank for the lookup below.
        if (w.links == links && !dos_name.empty()) {
            if (w.file)
                w.file_dos = dos_name;
            else if (w.levels.size() == depth + 1)
                w.levels.back().dos = dos_name;
        }
    }
    // DOS names of the levels reached by host name or through links.
    for (size_t k = 0; k < w.levels.size(); ++k) {
        if (w.levels[k].dos.empty()) {
            for (const auto& e : list(w.parent_of(k))) {
                if (e.host_name == w.levels[k].host)
                    w.levels[k].dos = e.dos_name;
            }
        }
        // The level no longer appears in its parent's listing, so no DOS path can be given for it.
        if (w.levels[k].dos.empty())
            return -1;
        out->dos_parts.push_back(w.levels[k].dos);
        out->host_parts.push_back(w.levels[k].host);
    }
    out->exists = true;
    // For a file, dir is the directory that really holds it, after any links. For a directory,
    // self is the directory and dir its parent; the drive root is its own dir.
    if (w.file) {
        if (w.file_dos.empty()) {
            for (const auto& e : list(w.top())) {
                if (e.host_name == w.file_name)
                    w.file_dos = e.dos_name;
            }
        }
        out->dos_parts.push_back(w.file_dos);
        out->host_parts.push_back(w.file_name);
        out->dir.reset(fcntl(w.top(), F_DUPFD_CLOEXEC, 0));
        out->name = w.file_name;
        out->st = w.st;
        return out->dir.valid() ? 0 : -1;
    }
    out->is_dir = true;
    out->self.reset(fcntl(w.top(), F_DUPFD_CLOEXEC, 0));
    if (!w.levels.empty()) {
        out->dir.reset(fcntl(w.parent_of(w.levels.size() - 1), F_DUPFD_CLOEXEC, 0));
        out->name = w.levels.back().host;
    } else {
        out->dir = drives_[drive].root_fd.dup();
    }
    // A failed duplication shows up as an invalid descriptor, so it is caught here before the
    // result is used.
    if (!out->self.valid() || !out->dir.valid() || fstat(out->self.get(), &out->st) != 0)
        return -1;
    return 0;
}

int Dos::resolve(const char* dos_path, bool allow_new, DosResolved* out) const {
    int drive = -1;
    std::vector<Part> parts;
    if (dos_path == nullptr || dos_path[0] == '\0' || split(dos_path, &drive, &parts) != 0)
        return -1;
    if (walk(drive, parts, allow_new, out) != 0)
        return -1;
    // A trailing separator names a directory.
    if (is_separator(dos_path[strlen(dos_path) - 1]) && !out->is_dir)
        return -1;
    return 0;
}

// Splits off the last part without looking it up, so it may be a search pattern or a name that
// does not exist. The directory before it must exist.
int Dos::resolve_parent(const char* dos_path, DosResolved* out, std::string* last) const {
    if (dos_path == nullptr || dos_path[0] == '\0')
        return -1;
    std::string path(dos_path);
    size_t cut = path.find_last_of("\\/");
    size_t name_at =
        cut == std::string::npos ? (path.size() > 1 && path[1] == ':' ? 2 : 0) : cut + 1;
    *last = path.substr(name_at);
    if (last->empty())
        return -1;
    std::string dir = path.substr(0, name_at);
    // A bare name or a bare drive means the current directory, which the added dot spells out.
    if (dir.empty() || (dir.size() == 2 && dir[1] == ':'))
        dir += ".";
    int drive = -1;
    std::vector<Part> parts;
    if (split(dir.c_str(), &drive, &parts) != 0)
        return -1;
    if (walk(drive, parts, false, out) != 0 || !out->is_dir)
        return -1;
    return 0;
}

// Walks again from the drive root by host names, so an entry that has vanished since it was listed
// fails, and a link is followed as usual.
int Dos::resolve_entry(const DosResolved& dir, const std::string& host_name,
                       DosResolved* out) const {
    if (!mounted(dir.drive))
        return -1;
    std::vector<Part> parts;
    for (const auto& name : dir.host_parts)
        parts.push_back(Part{name, true});
    parts.push_back(Part{host_name, true});
    return walk(dir.drive, parts, false, out);
}

int Dos::open_search(Search s) {
    // Makes room by dropping an existing search, whose handle then gives null from search. Callers
    // must expect that.
    if (searches_.size() >= kMaxSearches)
        searches_.erase(searches_.begin());
    // Starting again at 1 keeps the increment from overflowing and the handles positive.
    if (next_search_ == INT_MAX)
        next_search_ = 1;
    int handle = next_search_++;
    searches_[handle] = std::move(s);
    return handle;
}

// The pointer leads into the table and must not be used after the search is closed or dropped to
// make room.
Dos::Search* Dos::search(int handle) {
    auto it = searches_.find(handle);
    return it == searches_.end() ? nullptr : &it->second;
}

void Dos::close_search(int handle) {
    searches_.erase(handle);
}

Dos* dos_device() {
    // Null until a current pc is installed, which is why the DOS services test the result.
    return pc::installed() ? pc::current().dos() : nullptr;
}

}  // namespace dos

// Only existing entries have a host path here, and links in it are already resolved. On failure
// the output string is left untouched.
int dos_host_path(const char* dos_path, std::string* host_path) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved r;
    if (dos == nullptr || dos->resolve(dos_path, false, &r) != 0)
        return -1;
    *host_path = dos->host_path(r);
    return 0;
}
