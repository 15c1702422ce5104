// DOS file streams: C stdio streams opened on resolved host paths, with the
// DOS text-mode translation (CR LF <-> LF, Ctrl-Z ends a read) done here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos/dos_device.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kCr = '\r';
constexpr int kLf = '\n';

struct OpenMode {
    int flags = 0;
    const char* stdio = "r";
    bool text = true;
    bool writes = false;
    bool creates = false;
};

// "r", "w" or "a", then any of "b", "t" and "+". false when malformed.
bool parse_mode(const char* mode, OpenMode* out) {
    if (mode == nullptr)
        return false;
    bool plus = false;
    for (const char* p = mode + 1; *p != '\0'; ++p) {
        if (*p == '+')
            plus = true;
        else if (*p == 'b')
            out->text = false;
        else if (*p != 't')
            return false;
    }
    switch (mode[0]) {
        case 'r':
            out->flags = plus ? O_RDWR : O_RDONLY;
            out->stdio = plus ? "r+" : "r";
            break;
        case 'w':
            out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            out->stdio = plus ? "w+" : "w";
            break;
        case 'a':
            out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            out->stdio = plus ? "a+" : "a";
            break;
        default:
            return false;
    }
    out->writes = plus || mode[0] != 'r';
    out->creates = mode[0] != 'r';
    return true;
}

// Opens entry `name` of directory `dir_fd` as a regular file only: never a
// directory, a link, a FIFO or a device, and it never becomes the
// controlling terminal. The caller has seen a regular file there (or
// nothing, for O_CREAT | O_EXCL); the open does not block and is checked
// again on the descriptor, in case the entry was swapped meanwhile.
int open_regular(int dir_fd, const std::string& name, int flags, mode_t mode) {
    int fd =
        openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ((flags & O_ACCMODE) != O_RDONLY && dos::dos_read_only(st))) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Opens DOS path `path` (in the home directory: a name relative to it).
DosFile* open_stream(const char* path, const char* mode, mode_t new_mode, bool in_home) {
    dos::Dos* dos = dos::dos_device();
    OpenMode m;
    dos::DosResolved r;
    if (dos == nullptr || !parse_mode(mode, &m))
        return nullptr;
    if ((in_home ? dos->resolve_in_home(path, m.creates, &r) : dos->resolve(path, m.creates, &r)) !=
        0)
        return nullptr;
    int fd = -1;
    if (r.exists) {
        if (r.is_dir || !S_ISREG(r.st.st_mode) || (m.writes && dos::dos_read_only(r.st)))
            return nullptr;
        dos->seam(r.name);
        // Truncated only once it is known to be a regular file.
        fd = open_regular(r.dir.get(), r.name, m.flags & ~(O_CREAT | O_TRUNC), 0);
        if (fd >= 0 && (m.flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
            close(fd);
            fd = -1;
        }
    } else {
        // A new name in the held directory; O_EXCL also refuses anything
        // that appeared there meanwhile. The mode is given whole, so the
        // umask can only take bits away.
        dos->seam(r.new_name);
        fd = open_regular(r.dir.get(), r.new_name, m.flags | O_CREAT | O_EXCL, new_mode);
    }
    if (fd < 0)
        return nullptr;
    DosFile* f = dos::dos_stream(fd, m.stdio);
    if (f != nullptr)
        f->text = m.text;
    return f;
}

void turn(DosFile* f, DosFile::Last dir) {
    if (f->last != DosFile::Last::kNone && f->last != dir)
        fseek(f->fp, 0, SEEK_CUR);
    f->last = dir;
}

int put_byte(int c, DosFile* f) {
    turn(f, DosFile::Last::kWrite);
    if (f->text && c == kLf && fputc(kCr, f->fp) == EOF)
        return kDosEof;
    return fputc(c, f->fp) == EOF ? kDosEof : c;
}

}  // namespace

namespace dos {

DosFile* dos_stream(int fd, const char* stdio) {
    FILE* fp = fdopen(fd, stdio);
    if (fp == nullptr) {
        close(fd);
        return nullptr;
    }
    auto* f = new DosFile;
    f->fp = fp;
    return f;
}

}  // namespace dos

DosFile* dos_fopen(const char* path, const char* mode) {
    return open_stream(path, mode, 0644, false);
}

DosFile* dos_fopen_private(const char* path, const char* mode) {
    return open_stream(path, mode, 0600, false);
}

DosFile* dos_fopen_home(const char* name, const char* mode) {
    return open_stream(name, mode, 0600, true);
}

int dos_fclose(DosFile* f) {
    if (f == nullptr)
        return kDosEof;
    int rc = fclose(f->fp);
    // An unnamed file that had to be made under a hidden name goes with it.
    if (!f->hidden.empty())
        unlinkat(f->dir.get(), f->hidden.c_str(), 0);
    delete f;
    return rc == 0 ? 0 : kDosEof;
}

int dos_fgetc(DosFile* f) {
    if (f == nullptr || f->eof)
        return kDosEof;
    turn(f, DosFile::Last::kRead);
    int c = fgetc(f->fp);
    if (c == EOF || (f->text && c == kCtrlZ)) {
        f->eof = true;
        return kDosEof;
    }
    if (f->text && c == kCr) {
        int next = fgetc(f->fp);
        if (next == kLf)
            return kLf;
        if (next != EOF)
            ungetc(next, f->fp);
    }
    return c;
}

char* dos_fgets(char* buf, int size, DosFile* f) {
    if (buf == nullptr || size <= 0 || f == nullptr)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = dos_fgetc(f);
        if (c == kDosEof)
            break;
        buf[n++] = static_cast<char>(c);
        if (c == kLf)
            break;
    }
    buf[n] = '\0';
    return (n == 0 && size > 1) ? nullptr : buf;
}

size_t dos_fread(void* buf, size_t size, size_t count, DosFile* f) {
    if (buf == nullptr || f == nullptr || size == 0 || f->eof)
        return 0;
    if (!f->text) {
        turn(f, DosFile::Last::kRead);
        size_t got = fread(buf, size, count, f->fp);
        if (got < count)
            f->eof = true;
        return got;
    }
    auto* out = static_cast<unsigned char*>(buf);
    size_t bytes = 0;
    for (; bytes < size * count; ++bytes) {
        int c = dos_fgetc(f);
        if (c == kDosEof)
            break;
        out[bytes] = static_cast<unsigned char>(c);
    }
    return bytes / size;
}

int dos_fputc(int c, DosFile* f) {
    return f == nullptr ? kDosEof : put_byte(c & 0xFF, f);
}

int dos_fputs(const char* s, DosFile* f) {
    if (s == nullptr || f == nullptr)
        return kDosEof;
    for (; *s != '\0'; ++s) {
        if (put_byte(static_cast<unsigned char>(*s), f) == kDosEof)
            return kDosEof;
    }
    return 0;
}

size_t dos_fwrite(const void* buf, size_t size, size_t count, DosFile* f) {
    if (buf == nullptr || f == nullptr || size == 0)
        return 0;
    if (!f->text) {
        turn(f, DosFile::Last::kWrite);
        return fwrite(buf, size, count, f->fp);
    }
    const auto* in = static_cast<const unsigned char*>(buf);
    size_t bytes = 0;
    for (; bytes < size * count; ++bytes) {
        if (put_byte(in[bytes], f) == kDosEof)
            break;
    }
    return bytes / size;
}

int dos_fprintf(DosFile* f, const char* format, ...) {
    if (f == nullptr || format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int len = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (len < 0) {
        va_end(again);
        return -1;
    }
    std::vector<char> text(static_cast<size_t>(len) + 1);
    vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return dos_fwrite(text.data(), 1, static_cast<size_t>(len), f) == static_cast<size_t>(len) ? len
                                                                                               : -1;
}

int dos_fseek(DosFile* f, long offset, int whence) {
    if (f == nullptr || fseek(f->fp, offset, whence) != 0)
        return -1;
    f->eof = false;
    f->last = DosFile::Last::kNone;
    return 0;
}

long dos_ftell(DosFile* f) {
    return f == nullptr ? -1 : ftell(f->fp);
}

int dos_feof(DosFile* f) {
    return f != nullptr && f->eof ? 1 : 0;
}

int dos_ferror(DosFile* f) {
    return f != nullptr && ferror(f->fp) ? 1 : 0;
}

int dos_fflush(DosFile* f) {
    return f != nullptr && fflush(f->fp) == 0 ? 0 : kDosEof;
}

int dos_commit(DosFile* f) {
    if (f == nullptr || fflush(f->fp) != 0)
        return -1;
    return fsync(fileno(f->fp)) == 0 ? 0 : -1;
}
