// The surface file: a 20-byte header (version, GridX, GridZ, FirstFrame,
// LastFrame as int32), then one record per written frame: the frame number
// (int32) and GridX * GridZ doubles, point (i, j) at 4 + 8 (j GridX + i).
// Little-endian, nothing between fields. Every reader and writer of the
// format, in the module and in the tool, goes through this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cache/status.h"

namespace cache {

constexpr std::int32_t kSurfaceVersion = 10;
constexpr int kSurfaceHeaderBytes = 20;

struct SurfaceHeader {
    std::int32_t version = kSurfaceVersion;
    std::int32_t gridX = 0;
    std::int32_t gridZ = 0;
    std::int32_t firstFrame = 0;
    std::int32_t lastFrame = 0;
};

void encodeSurfaceHeader(const SurfaceHeader &h, unsigned char out[kSurfaceHeaderBytes]) noexcept;
SurfaceHeader decodeSurfaceHeader(const unsigned char in[kSurfaceHeaderBytes]) noexcept;

// Bytes of one record of a gridX x gridZ surface, frame number included.
std::uint64_t surfaceRecordBytes(std::int64_t gridX, std::int64_t gridZ) noexcept;

// A failed write leaves the stream's error indicator set; whoever closes the
// file looks at it.
void writeSurfaceHeader(std::FILE *f, const SurfaceHeader &h) noexcept;

// Streams one record out through a small fixed chunk: no allocation per
// frame, whatever the grid.
class SurfaceRecordWriter {
public:
    SurfaceRecordWriter(std::FILE *f, std::int32_t frame) noexcept;
    void put(double v) noexcept;
    // Writes what is left and flushes the stream.
    void finish() noexcept;

private:
    static constexpr int kChunkValues = 256;
    std::FILE *f_;
    int filled_ = 0;
    unsigned char chunk_[8 * kChunkValues];
};

// The reader's checks, in order: a version field, the known version, and a
// whole header whose grid is gridX x gridZ. On Ok, *header holds it.
CacheStatus readSurfaceHeader(std::FILE *f, std::int32_t gridX, std::int32_t gridZ, SurfaceHeader *header) noexcept;

// The next record of `count` values into out. False at the end of the file,
// and for a record cut short, which counts as the end: out then holds what
// it held, unless the file shrank while it was read.
bool readSurfaceRecord(std::FILE *f, std::size_t count, std::int32_t *frame, double *out) noexcept;

} // namespace cache
