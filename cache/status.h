// What opening a cache file can come to. The file code only says which; the
// one who drives it decides what the user is told.
#pragma once

enum class CacheFile { Surface, Velocity };

enum class CacheStatus {
    Ok,
    CannotOpen,     // the file cannot be opened (or created, for output)
    NoVersion,      // shorter than its version field
    BadVersion,     // a version this reader does not know
    HeaderMismatch, // a header that does not fit the reader's grid
};
