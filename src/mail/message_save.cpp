// The save of a message: header, two empty lines, the draft's lines and the
// terminator appended to the mail file, CR LF on disk. The new mail file is
// written whole as a file without a name and only then put in the old one's
// place, in one step, so that a write that fails (a full disk) or a crash at
// any moment leaves the mail file either as it was or with the message.
// Mail files are the host's own: a file the save creates is 0600.
#include <cstdio>
#include <cstring>

#include "calllog/call_log.h"
#include "config/tables.h"
#include "console/field_input.h"
#include "console/shared_text.h"
#include "files/caller.h"
#include "mail/mail_store.h"
#include "mail/message_edit.h"
#include "platform/dos.h"

namespace {

constexpr size_t kCopyChunk = 512;

bool put(DosFile* out, const char* text) {
    const size_t n = std::strlen(text);
    return dos_fwrite(text, 1, n, out) == n;
}

// Copies the old mail file; adds a line end when it lacks a final one, so the
// new header starts a line of its own.
bool copy_old(DosFile* in, DosFile* out) {
    char chunk[kCopyChunk];
    char last = '\n';
    for (;;) {
        const size_t got = dos_fread(chunk, 1, sizeof chunk, in);
        if (got == 0)
            break;
        if (dos_fwrite(chunk, 1, got, out) != got)
            return false;
        last = chunk[got - 1];
    }
    return last == '\n' || put(out, "\r\n");
}

bool write_message(DosFile* out, int16_t last) {
    const UserAccount* from = caller_account();
    char header[128];
    std::snprintf(header, sizeof header, "FROM: %s %s on %s",
                  from != nullptr ? from->first_name : "", from != nullptr ? from->last_name : "",
                  date_text());
    strip_line_ends(static_cast<int16_t>(std::strlen(header)), header);
    if (!put(out, header) || !put(out, "\r\n\r\n\r\n"))
        return false;
    for (int16_t k = 0; k <= last; ++k) {
        if (!put(out, message_draft.lines[k]) || !put(out, "\r\n"))
            return false;
    }
    return put(out, ".\r\n");
}

}  // namespace

int16_t save_message(int16_t kind, int16_t recipient, int16_t last) {
    char path[kMailPathSize];
    if (mail_path(kind, recipient, path, sizeof path) != 0)
        return 1;

    const bool existed = dos_exists(path) != 0;
    if (existed) {
        // A file that may not be appended to is not replaced either.
        DosFile* probe = dos_fopen_private(path, "ab");
        if (probe == nullptr)
            return 1;
        dos_fclose(probe);
    }
    DosFile* out = dos_fopen_unnamed(path, 1);
    if (out == nullptr)
        return 1;
    bool ok = true;
    if (existed) {
        DosFile* in = dos_fopen(path, "rb");
        ok = in != nullptr && copy_old(in, out);
        if (in != nullptr)
            dos_fclose(in);
    }
    ok = ok && write_message(out, last) && dos_fname(out, path, kDosNameReplace, nullptr) == 0;
    ok = dos_fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
