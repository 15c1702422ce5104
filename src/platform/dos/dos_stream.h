// The DOS file stream itself, shared by the stream services (dos_file.cpp)
// and the files that take their name when complete (dos_unnamed.cpp).
#pragma once

#include <cstdio>
#include <string>

#include "platform/base/unique_fd.h"

struct DosFile {
    FILE* fp = nullptr;
    bool text = false;
    bool eof = false;
    // The last transfer direction; switching needs a seek in between, which
    // the stream does for the caller.
    enum class Last { kNone, kRead, kWrite } last = Last::kNone;
    // A file opened without a name (dos_fopen_unnamed): the directory it
    // is to be named in, whether it is still unnamed, and the hidden name it
    // has meanwhile where the filesystem cannot hold a file without one
    // (removed when the stream closes unnamed).
    base::UniqueFd dir;
    bool unnamed = false;
    std::string hidden;
};

namespace dos {

// A stream on open descriptor `fd` with the C stdio mode `stdio`; the
// descriptor is closed when that fails. nullptr on failure.
DosFile* dos_stream(int fd, const char* stdio);

}  // namespace dos
