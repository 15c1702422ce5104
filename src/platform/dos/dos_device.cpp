#include "platform/dos_device.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos_names.h"

namespace pc {

namespace {

// The resolved host path of `path`, or "" when it does not resolve (missing,
// a dangling link, a loop).
std::string real_of(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    if (r == nullptr)
        return std::string();
    std::string out(r);
    free(r);
    return out;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir == "/" ? dir + name : dir + "/" + name;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The entry of `entries` a DOS path part names: its DOS name, else the host
// name exactly, else the host name in any letter case.
const DosDirEntry* match(const std::vector<DosDirEntry>& entries, const std::string& part) {
    std::string upper = dos_upper(part);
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

}  // namespace

int Dos::mount(char letter, const std::string& host_dir, std::string* error) {
    char up = dos_upper(std::string(1, letter))[0];
    if (up < 'A' || up > 'Z') {
        *error = "not a drive letter";
        return 1;
    }
    Drive& d = drives_[up - 'A'];
    if (d.mounted) {
        *error = std::string("drive ") + up + ": is already mounted";
        return 1;
    }
    std::string real = real_of(host_dir);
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
    d.mounted = true;
    d.root = real;
    d.cwd_host.clear();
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
    if (std::none_of(drives_.begin(), drives_.end(), [](const Drive& d) { return d.mounted; })) {
        if (mount('C', real, error) != 0)
            return 1;
    }
    // The drive with the longest root that holds the directory (mounts may nest).
    int best = -1;
    for (int i = 0; i < kDrives; ++i) {
        if (drives_[i].mounted && inside(i, real) &&
            (best < 0 || drives_[i].root.size() > drives_[best].root.size()))
            best = i;
    }
    if (best < 0) {
        *error = "start directory " + real + " lies outside every drive";
        return 1;
    }
    std::vector<std::string> parts;
    const std::string& root = drives_[best].root;
    size_t pos = root == "/" ? 1 : root.size() + 1;
    while (pos < real.size()) {
        size_t end = real.find('/', pos);
        if (end == std::string::npos)
            end = real.size();
        parts.push_back(real.substr(pos, end - pos));
        pos = end + 1;
    }
    current_drive_ = best;
    drives_[best].cwd_host = parts;
    return 0;
}

bool Dos::mounted(int drive) const {
    return drive >= 0 && drive < kDrives && drives_[drive].mounted;
}

int Dos::select_drive(int drive) {
    if (!mounted(drive))
        return -1;
    current_drive_ = drive;
    return 0;
}

std::vector<std::string> Dos::cwd(int drive) const {
    std::vector<std::string> out;
    if (!mounted(drive))
        return out;
    std::string dir = drives_[drive].root;
    for (const auto& name : drives_[drive].cwd_host) {
        std::string dos_name = dos_upper(name);  // a level removed meanwhile
        for (const auto& e : list(dir)) {
            if (e.host_name == name)
                dos_name = e.dos_name;
        }
        out.push_back(dos_name);
        dir = join(dir, name);
    }
    return out;
}

int Dos::set_cwd(const DosResolved& dir) {
    if (!mounted(dir.drive) || !dir.exists || !dir.is_dir)
        return -1;
    drives_[dir.drive].cwd_host = dir.host_parts;
    return 0;
}

bool Dos::inside(int drive, const std::string& real) const {
    if (!mounted(drive))
        return false;
    const std::string& root = drives_[drive].root;
    if (root == "/")
        return !real.empty() && real[0] == '/';
    return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                            real[root.size()] == '/');
}

std::vector<DosDirEntry> Dos::list(const std::string& host_dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(host_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> dos = dos_short_names(names);
    std::vector<DosDirEntry> out(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        out[i] = DosDirEntry{names[i], dos[i]};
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
    if (p[0] != '\0' && p[1] == ':') {
        *drive = dos_upper(std::string(1, p[0]))[0] - 'A';
        p += 2;
    }
    if (!mounted(*drive))
        return -1;
    parts->clear();
    if (!is_separator(*p)) {
        for (const auto& name : drives_[*drive].cwd_host)
            parts->push_back(Part{name, true});
    }
    while (*p != '\0') {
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
            parts->pop_back();
            continue;
        }
        parts->push_back(Part{part, false});
    }
    return 0;
}

// Resolves `parts` from the root of `drive`, one directory level at a time;
// every level must resolve inside the drive.
int Dos::walk(int drive, const std::vector<Part>& parts, bool allow_new, DosResolved* out) const {
    *out = DosResolved{};
    out->drive = drive;
    std::string dir = drives_[drive].root;
    out->parent_real = dir;
    out->entry_path = dir;
    out->real_path = dir;
    out->exists = true;
    out->is_dir = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (dos_has_wildcards(part.name))
            return -1;
        auto entries = list(dir);
        const DosDirEntry* e = nullptr;
        if (part.host) {
            for (const auto& candidate : entries) {
                if (candidate.host_name == part.name)
                    e = &candidate;
            }
        } else {
            e = match(entries, part.name);
        }
        out->parent_real = dir;
        if (e == nullptr) {
            if (!last || part.host || !allow_new || !dos_name_valid(part.name))
                return -1;
            out->new_name = dos_upper(part.name);
            out->entry_path = join(dir, out->new_name);
            out->real_path.clear();
            out->exists = false;
            out->is_dir = false;
            return 0;
        }
        std::string entry = join(dir, e->host_name);
        std::string real = real_of(entry);
        struct stat st {};
        if (real.empty() || !inside(drive, real) || stat(real.c_str(), &st) != 0)
            return -1;
        if (!last && !S_ISDIR(st.st_mode))
            return -1;
        out->dos_parts.push_back(e->dos_name);
        out->host_parts.push_back(e->host_name);
        out->entry_path = entry;
        out->real_path = real;
        out->is_dir = S_ISDIR(st.st_mode);
        dir = real;
    }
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

int Dos::open_search(Search s) {
    if (searches_.size() >= kMaxSearches)
        searches_.erase(searches_.begin());
    if (next_search_ == INT_MAX)
        next_search_ = 1;
    int handle = next_search_++;
    searches_[handle] = std::move(s);
    return handle;
}

Dos::Search* Dos::search(int handle) {
    auto it = searches_.find(handle);
    return it == searches_.end() ? nullptr : &it->second;
}

void Dos::close_search(int handle) {
    searches_.erase(handle);
}

Dos* dos_device() {
    return installed() ? current().find<Dos>() : nullptr;
}

bool dos_read_only(const std::string& real_path) {
    struct stat st {};
    return stat(real_path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace pc

int dos_host_path(const char* dos_path, std::string* host_path) {
    pc::Dos* dos = pc::dos_device();
    pc::DosResolved r;
    if (dos == nullptr || dos->resolve(dos_path, false, &r) != 0)
        return -1;
    *host_path = r.real_path;
    return 0;
}
