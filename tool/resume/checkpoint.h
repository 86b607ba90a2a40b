// The checkpoint of a precalculation: the whole solver state after a frame
// and how far the two files had been written, so that a run killed or
// aborted later can be taken up again and end in the bytes an unbroken run
// writes.
//
// File layout, all little-endian: "ONDCKPT\0", u32 version, then the payload,
// then u64 FNV-1a (64-bit) of the payload. Payload: the settings block lines
// (u32 count, each u32 length + bytes), i32 frames between checkpoints,
// f64 frame duration, i32 nodesX,
// nodesZ, last frame done, f64 time, prevTime, the last step's effector
// table (i32 count, then per effector x, y, z, pressure), the surface and
// velocity files' marks (u64 bytes written, u64 FNV-1a of those bytes; the
// surface mark all zero when no surface is written), then height, riseRate
// (nodes each), flow and flowPrev (4 * nodes each). The pressure is not
// kept: every step writes it before reading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"

namespace resume {

constexpr std::uint32_t kCheckpointVersion = 1;
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

std::uint64_t fnv1a(const void *data, std::size_t bytes, std::uint64_t hash = kFnvOffset) noexcept;

// The first `bytes` of a file and their hash.
struct FileMark {
    std::uint64_t bytes = 0;
    std::uint64_t hash = kFnvOffset;
};

struct Checkpoint {
    std::vector<std::string> settings;
    std::int32_t every = 0; // frames between checkpoints
    double frameDuration = 0.0;
    std::int32_t nodesX = 0, nodesZ = 0;
    std::int32_t frame = -1; // the last frame done
    double time = 0.0, prevTime = 0.0;
    EffectorTable effectors = {};
    FileMark surface, velocity;
    std::vector<double> height, riseRate, flow, flowPrev;
};

// The instance's state after its last frame, with the settings and marks given.
Checkpoint capture(const FluidInstance *inst, std::vector<std::string> settings, double frameDuration,
                   const FileMark &surface, const FileMark &velocity);
// Puts the checkpoint's buffers, times and frame into an instance with
// buffers for its grid (the caller has compared the grid).
void restore(const Checkpoint &c, FluidInstance *inst);

std::string encode(const Checkpoint &c);
// False, with the reason, for anything but a whole checkpoint of this version.
bool decode(const std::string &bytes, Checkpoint &c, std::string &why);

// Writes beside `path` and renames it over; the one it replaces becomes
// path + ".prev", a fallback should this one turn out damaged.
bool writeCheckpoint(const std::string &path, const Checkpoint &c, std::string &error);
bool readCheckpoint(const std::string &path, Checkpoint &c, std::string &why);
void removeCheckpoint(const std::string &path);
// Where the checkpoint of a run writing `output` lives.
std::string checkpointPath(const std::string &output);

// Extends the mark over the file's bytes from mark.bytes to its end.
bool extendMark(const std::string &file, FileMark &mark, std::string &error);
// True when the file begins with the mark's bytes.
bool beginsWith(const std::string &file, const FileMark &mark);

} // namespace resume
