// Directory search: find first / find next over a snapshot of one directory,
// with DOS attribute bytes, "." and "..", and entries sorted by name.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/dos_names.h"

namespace {

constexpr int kDosEpochYear = 1980;
// The last year a DOS date holds (seven bits of years from 1980).
constexpr int kDosLastYear = kDosEpochYear + 127;
// Attributes a search returns only when it asks for them.
constexpr uint8_t kAttrSelective = kAttrHidden | kAttrSystem | kAttrDirectory;

void pack_time(time_t t, DosFindData* fd) {
    tm local{};
    localtime_r(&t, &local);
    if (local.tm_year + 1900 < kDosEpochYear) {
        fd->date = (1 << 5) | 1;  // 1 January 1980
        fd->time = 0;
        return;
    }
    if (local.tm_year + 1900 > kDosLastYear) {
        fd->date = static_cast<uint16_t>(((kDosLastYear - kDosEpochYear) << 9) | (12 << 5) | 31);
        fd->time = static_cast<uint16_t>((23 << 11) | (59 << 5) | (58 / 2));
        return;
    }
    fd->date = static_cast<uint16_t>(((local.tm_year + 1900 - kDosEpochYear) << 9) |
                                     ((local.tm_mon + 1) << 5) | local.tm_mday);
    fd->time =
        static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

DosFindData record(const std::string& name, uint8_t attrib, const struct stat& st) {
    DosFindData fd{};
    snprintf(fd.name, sizeof fd.name, "%s", name.c_str());
    fd.attrib = attrib;
    fd.size = (attrib & kAttrDirectory)
                  ? 0
                  : static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX));
    pack_time(st.st_mtime, &fd);
    fd.handle = -1;
    return fd;
}

bool wanted(uint8_t attrib, int search_attrib) {
    return (attrib & kAttrSelective & ~search_attrib) == 0;
}

void fill(const dos::Dos::Search& s, int handle, DosFindData* fd) {
    *fd = s.results[s.next];
    fd->handle = handle;
}

}  // namespace

int dos_findfirst(const char* pattern, DosFindData* fd, int attrib) {
    dos::Dos* dos = dos::dos_device();
    dos::DosResolved dir;
    std::string last;
    if (fd == nullptr)
        return -1;
    fd->handle = -1;
    if (dos == nullptr || dos->resolve_parent(pattern, &dir, &last) != 0)
        return -1;
    const bool exact = !dos::dos_has_wildcards(last);
    dos::Dos::Search s;
    struct stat st {};
    if (wanted(kAttrDirectory, attrib)) {
        // "." and ".." at roots too; ".." of a root is the root itself.
        const int dots_fd[2] = {dir.self.get(), dir.dir.get()};
        const char* dots[2] = {".", ".."};
        for (int i = 0; i < 2; ++i) {
            if (dos::dos_wildcard_match(last, dots[i]) && fstat(dots_fd[i], &st) == 0)
                s.results.push_back(record(dots[i], kAttrDirectory, st));
        }
    }
    const size_t dots_found = s.results.size();
    for (const auto& e : dos->list(dir.self.get())) {
        if (!dos::dos_wildcard_match(last, e.dos_name) &&
            !(exact && dos::dos_upper(e.host_name) == dos::dos_upper(last)))
            continue;
        if (fstatat(dir.self.get(), e.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // Listed as what it leads to, when that lies in the drive.
            dos::DosResolved target;
            if (dos->resolve_entry(dir, e.host_name, &target) != 0)
                continue;
            st = target.st;
        }
        if (!(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        uint8_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
        // Read-only marks files only: DOS ignores it on directories, and a
        // directory listing shows only entries that are plain directories.
        if (S_ISREG(st.st_mode) && dos::dos_read_only(st))
            a |= kAttrReadOnly;
        if (wanted(a, attrib))
            s.results.push_back(record(e.dos_name, a, st));
    }
    std::sort(
        s.results.begin() + static_cast<long>(dots_found), s.results.end(),
        [](const DosFindData& a, const DosFindData& b) { return strcmp(a.name, b.name) < 0; });
    if (s.results.empty())
        return -1;
    int handle = dos->open_search(std::move(s));
    dos::Dos::Search* open = dos->search(handle);
    fill(*open, handle, fd);
    ++open->next;
    return 0;
}

int dos_findnext(DosFindData* fd) {
    dos::Dos* dos = dos::dos_device();
    if (fd == nullptr || dos == nullptr)
        return -1;
    dos::Dos::Search* s = dos->search(fd->handle);
    if (s == nullptr)
        return -1;
    if (s->next >= s->results.size()) {
        dos->close_search(fd->handle);
        fd->handle = -1;
        return -1;
    }
    fill(*s, fd->handle, fd);
    ++s->next;
    return 0;
}
