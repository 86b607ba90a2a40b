#include "cache/surface_file.h"

#include "cache/byte_order.h"

namespace cache {

namespace {

// Whether the stream still holds `count` bytes from where it stands. When
// it does the position is left where it was; when not, the stream is left
// at its end. A stream that cannot seek is taken on trust.
bool holds(std::FILE *f, long count) {
    if (std::fseek(f, count - 1, SEEK_CUR) != 0) return true;
    if (std::fgetc(f) == EOF) return false;
    return std::fseek(f, -count, SEEK_CUR) == 0;
}

} // namespace

void encodeSurfaceHeader(const SurfaceHeader &h, unsigned char out[kSurfaceHeaderBytes]) noexcept {
    bytes::putInt32(out + 0, h.version);
    bytes::putInt32(out + 4, h.gridX);
    bytes::putInt32(out + 8, h.gridZ);
    bytes::putInt32(out + 12, h.firstFrame);
    bytes::putInt32(out + 16, h.lastFrame);
}

SurfaceHeader decodeSurfaceHeader(const unsigned char in[kSurfaceHeaderBytes]) noexcept {
    SurfaceHeader h;
    h.version = bytes::getInt32(in + 0);
    h.gridX = bytes::getInt32(in + 4);
    h.gridZ = bytes::getInt32(in + 8);
    h.firstFrame = bytes::getInt32(in + 12);
    h.lastFrame = bytes::getInt32(in + 16);
    return h;
}

std::uint64_t surfaceRecordBytes(std::int64_t gridX, std::int64_t gridZ) noexcept {
    if (gridX <= 0 || gridZ <= 0) return 4;
    return 4 + 8 * std::uint64_t(gridX) * std::uint64_t(gridZ);
}

void writeSurfaceHeader(std::FILE *f, const SurfaceHeader &h) noexcept {
    unsigned char header[kSurfaceHeaderBytes];
    encodeSurfaceHeader(h, header);
    std::fwrite(header, 1, sizeof header, f);
}

SurfaceRecordWriter::SurfaceRecordWriter(std::FILE *f, std::int32_t frame) noexcept : f_(f) {
    bytes::putInt32(chunk_, frame);
    std::fwrite(chunk_, 1, 4, f_);
}

void SurfaceRecordWriter::put(double v) noexcept {
    bytes::putDouble(chunk_ + 8 * filled_, v);
    if (++filled_ == kChunkValues) {
        std::fwrite(chunk_, 1, sizeof chunk_, f_);
        filled_ = 0;
    }
}

void SurfaceRecordWriter::finish() noexcept {
    if (filled_) std::fwrite(chunk_, 1, std::size_t(8 * filled_), f_);
    filled_ = 0;
    std::fflush(f_);
}

CacheStatus readSurfaceHeader(std::FILE *f, std::int32_t gridX, std::int32_t gridZ, SurfaceHeader *header) noexcept {
    unsigned char raw[kSurfaceHeaderBytes];
    if (std::fread(raw, 1, 4, f) != 4) return CacheStatus::NoVersion;
    if (bytes::getInt32(raw) != kSurfaceVersion) return CacheStatus::BadVersion;
    // A header cut short after its version cannot show that the grid
    // matches, so it is refused the same way.
    if (std::fread(raw + 4, 1, kSurfaceHeaderBytes - 4, f) != std::size_t(kSurfaceHeaderBytes - 4))
        return CacheStatus::HeaderMismatch;
    const SurfaceHeader h = decodeSurfaceHeader(raw);
    if (h.gridX != gridX || h.gridZ != gridZ) return CacheStatus::HeaderMismatch;
    *header = h;
    return CacheStatus::Ok;
}

bool readSurfaceRecord(std::FILE *f, std::size_t count, std::int32_t *frame, double *out) noexcept {
    constexpr std::size_t kChunkValues = 256;
    unsigned char chunk[8 * kChunkValues];
    if (std::fread(chunk, 1, 4, f) != 4) return false;
    const std::int32_t number = bytes::getInt32(chunk);
    if (!holds(f, long(8 * count))) return false;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t take = count - done < kChunkValues ? count - done : kChunkValues;
        if (std::fread(chunk, 1, 8 * take, f) != 8 * take) return false; // the file shrank under us
        for (std::size_t k = 0; k < take; ++k) out[done + k] = bytes::getDouble(chunk + 8 * k);
        done += take;
    }
    *frame = number;
    return true;
}

} // namespace cache
