// The velocity event file a precalculation writes and the splash handler
// reads: a 28-byte header (version, cellDX, cellDZ, FirstFrame, LastFrame),
// then 52-byte events (frame, position X Y Z, velocity X Y Z), frame by
// frame. Little-endian, nothing between fields. Every reader and writer of
// the format goes through this file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cache/status.h"

namespace cache {

constexpr std::int32_t kVelocityVersion = 30;
constexpr int kVelocityHeaderBytes = 28;
constexpr int kVelocityEventBytes = 52;

struct VelocityHeader {
    std::int32_t version = kVelocityVersion;
    double cellDX = 0.0;
    double cellDZ = 0.0;
    std::int32_t firstFrame = 0;
    std::int32_t lastFrame = 0;
};

struct VelocityEvent {
    std::int32_t frame = 0;
    double position[3] = {0.0, 0.0, 0.0};
    double velocity[3] = {0.0, 0.0, 0.0};
};

void encodeVelocityHeader(const VelocityHeader &h, unsigned char out[kVelocityHeaderBytes]) noexcept;
VelocityHeader decodeVelocityHeader(const unsigned char in[kVelocityHeaderBytes]) noexcept;
void encodeVelocityEvent(const VelocityEvent &e, unsigned char out[kVelocityEventBytes]) noexcept;
VelocityEvent decodeVelocityEvent(const unsigned char in[kVelocityEventBytes]) noexcept;

// A failed write leaves the stream's error indicator set; whoever closes the
// file looks at it.
void writeVelocityHeader(std::FILE *f, const VelocityHeader &h) noexcept;
void writeVelocityEvent(std::FILE *f, const VelocityEvent &e) noexcept;

// The splash reader's check: a version field holding the known version.
// The rest of the header is skipped; a short one simply yields no event.
CacheStatus readVelocityPreamble(std::FILE *f) noexcept;

// The next whole event; false at the end of the file or for a last event
// cut short.
bool readVelocityEvent(std::FILE *f, VelocityEvent *e) noexcept;

} // namespace cache
