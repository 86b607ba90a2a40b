/*
 * Converts headers and events to fixed-size byte records and back field by field, so struct
 * padding never reaches the stream. The writers encode into a stack buffer and pass it to a single
 * fwrite; the event reader fills an identical buffer and decodes it. A reader calls
 * readVelocityPreamble once at the start of the stream, which moves it past the header, then
 * readVelocityEvent until that returns false.
 */
#include "cache/velocity_file.h"

#include "cache/byte_order.h"

namespace cache {

void encodeVelocityHeader(const VelocityHeader &h, unsigned char out[kVelocityHeaderBytes]) noexcept {
    bytes::putInt32(out + 0, h.version);
    bytes::putDouble(out + 4, h.cellDX);
    bytes::putDouble(out + 12, h.cellDZ);
    bytes::putInt32(out + 20, h.firstFrame);
    bytes::putInt32(out + 24, h.lastFrame);
}

VelocityHeader decodeVelocityHeader(const unsigned char in[kVelocityHeaderBytes]) noexcept {
    VelocityHeader h;
    h.version = bytes::getInt32(in + 0);
    h.cellDX = bytes::getDouble(in + 4);
    h.cellDZ = bytes::getDouble(in + 12);
    h.firstFrame = bytes::getInt32(in + 20);
    h.lastFrame = bytes::getInt32(in + 24);
    return h;
}

void encodeVelocityEvent(const VelocityEvent &e, unsigned char out[kVelocityEventBytes]) noexcept {
    bytes::putInt32(out + 0, e.frame);
    // Position fills bytes 4 to 27 and velocity 28 to 51: k = 2 writes at 20 and 44, so the last
    // double ends exactly at 52. decodeVelocityEvent relies on the same offsets.
    for (int k = 0; k < 3; ++k) {
        bytes::putDouble(out + 4 + 8 * k, e.position[k]);
        bytes::putDouble(out + 28 + 8 * k, e.velocity[k]);
    }
}

VelocityEvent decodeVelocityEvent(const unsigned char in[kVelocityEventBytes]) noexcept {
    VelocityEvent e;
    e.frame = bytes::getInt32(in + 0);
    for (int k = 0; k < 3; ++k) {
        e.position[k] = bytes::getDouble(in + 4 + 8 * k);
        e.velocity[k] = bytes::getDouble(in + 28 + 8 * k);
    }
    return e;
}

void writeVelocityHeader(std::FILE *f, const VelocityHeader &h) noexcept {
    unsigned char raw[kVelocityHeaderBytes];
    encodeVelocityHeader(h, raw);
    std::fwrite(raw, 1, sizeof raw, f);
}

void writeVelocityEvent(std::FILE *f, const VelocityEvent &e) noexcept {
    unsigned char raw[kVelocityEventBytes];
    encodeVelocityEvent(e, raw);
    std::fwrite(raw, 1, sizeof raw, f);
}

CacheStatus readVelocityPreamble(std::FILE *f) noexcept {
    unsigned char raw[kVelocityHeaderBytes];
    // The version is read alone, so a stream of under four bytes gives NoVersion, not BadVersion.
    if (std::fread(raw, 1, 4, f) != 4) return CacheStatus::NoVersion;
    if (bytes::getInt32(raw) != kVelocityVersion) return CacheStatus::BadVersion;
    (void)std::fread(raw + 4, 1, kVelocityHeaderBytes - 4, f);
    return CacheStatus::Ok;
}

bool readVelocityEvent(std::FILE *f, VelocityEvent *e) noexcept {
    unsigned char raw[kVelocityEventBytes];
    // Frame and body are read apart, as a record cut short after its frame
    // must not be taken for a whole one.
    if (std::fread(raw, 1, 4, f) != 4) return false;
    if (std::fread(raw + 4, 1, kVelocityEventBytes - 4, f) != std::size_t(kVelocityEventBytes - 4)) return false;
    *e = decodeVelocityEvent(raw);
    // The caller's event is overwritten only on this path; after a false return it still holds its
    // earlier value.
    return true;
}

} // namespace cache
