// Positions in files past 2 GB: a long is 32 bits on Windows, so fseek and
// ftell cannot reach them there.
#pragma once

#include <cstdint>
#include <cstdio>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace files {

inline bool seekTo(std::FILE *f, std::uint64_t at) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(at), SEEK_SET) == 0;
#else
    return fseeko(f, off_t(at), SEEK_SET) == 0;
#endif
}

// The file's length now (it may be growing); false when it cannot be told.
inline bool lengthOf(std::FILE *f, std::uint64_t &length) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return false;
    const long long at = _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return false;
    const off_t at = ftello(f);
#endif
    if (at < 0) return false;
    length = std::uint64_t(at);
    return true;
}

} // namespace files
