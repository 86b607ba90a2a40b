// Reading and describing the two files a precalculation leaves, for people
// and render nodes: `ondara inspect` and `ondara diff`. The format is the
// one of cache/ (its versions, sizes and byte codecs); what this adds is
// the account of every byte, so that a damaged file is described, never
// trusted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cache/surface_file.h"
#include "cache/velocity_file.h"

namespace cachefile {

inline constexpr std::int32_t kSurfaceVersion = cache::kSurfaceVersion;
inline constexpr std::int32_t kVelocityVersion = cache::kVelocityVersion;
inline constexpr std::uint64_t kSurfaceHeaderBytes = cache::kSurfaceHeaderBytes;
inline constexpr std::uint64_t kVelocityHeaderBytes = cache::kVelocityHeaderBytes;
inline constexpr std::uint64_t kEventBytes = cache::kVelocityEventBytes;

enum class Kind { Unknown, Surface, Velocity };

const char *kindName(Kind kind); // "surface file", "velocity file", "unrecognised file"

// FNV-1a, 64 bits.
std::uint64_t fnv1a64(const void *data, std::size_t size, std::uint64_t hash = 0xcbf29ce484222325ull);

struct SurfaceHeader {
    std::int32_t gridX = 0, gridZ = 0, firstFrame = 0, lastFrame = 0;
};

struct VelocityHeader {
    double cellDX = 0.0, cellDZ = 0.0;
    std::int32_t firstFrame = 0, lastFrame = 0;
};

// One frame: a surface record, or the run of consecutive events that share
// a frame number.
struct FrameSummary {
    std::int32_t frame = 0;
    std::uint64_t first = 0;      // record or event index of the frame's first bytes
    std::uint64_t count = 0;      // 1 record, or the number of events
    double low = 0.0;             // surface: smallest height
    double high = 0.0;            // surface: largest height; velocity: largest rise rate
    std::uint64_t nonNumbers = 0; // values that are NaN (left out of low/high)
    std::uint64_t checksum = 0;   // FNV-1a 64 of the frame's bytes
};

struct Description {
    std::string path;
    std::uint64_t size = 0;   // bytes
    bool headerRead = false;  // the whole header was there
    std::int32_t version = 0; // valid when size >= 4
    Kind kind = Kind::Unknown;
    SurfaceHeader surface;
    VelocityHeader velocity;
    std::uint64_t recordBytes = 0; // surface: 4 + 8 * gridX * gridZ; velocity: 52
    std::uint64_t records = 0;     // whole records or events
    std::vector<FrameSummary> frames;
    std::vector<std::string> damage; // empty for a sound file
    std::vector<std::string> notes;  // oddities that do not make the file unreadable

    bool damaged() const { return !damage.empty(); }
    // Surface: the records the header's frame range calls for
    // (FirstFrame, at least 0, to LastFrame - 1); fewer is a run that
    // stopped early or a copy cut short.
    std::uint64_t expectedRecords() const;
    bool incomplete() const { return kind == Kind::Surface && headerRead && records < expectedRecords(); }
};

// "incomplete: N of M frames, the last present frame K" (or "no frame
// present"); empty for a file that is not incomplete.
std::string incompleteText(const Description &d);

// Reads the file through. False only when it cannot be opened (`error`
// says why); damage is recorded in the description.
bool describe(const std::string &path, Description &out, std::string &error);

// The `ondara inspect` report.
void printDescription(std::FILE *out, const Description &d);

// Little-endian field access, also for tests that build files byte by byte.
std::int32_t int32At(const unsigned char *p);
double doubleAt(const unsigned char *p);
void putInt32(std::string &bytes, std::int32_t v);
void putDouble(std::string &bytes, double v);

// `ondara diff`: compares A and B. Returns 0 when identical, 1 when they
// differ, 2 when either cannot be opened (the reason in `error`). The
// report goes to `out`.
int diffFiles(const std::string &a, const std::string &b, std::FILE *out, std::string &error);

} // namespace cachefile
