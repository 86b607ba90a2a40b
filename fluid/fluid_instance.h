// One use of the fluid displacement on one object: settings, the grid derived
// from them, the simulation buffers and the open files.
//
// Grid: GridX x GridZ points; nodes sit at the cell corners, so there are
// nodesX = GridX + 1 by nodesZ = GridZ + 1 of them. Node (u, v) has index
// v * nodesX + u and four outgoing links at 4n + k of flow/flowPrev:
// 0 -> (u+1, v+1), 1 -> (u+1, v), 2 -> (u+1, v-1), 3 -> (u, v-1).
// During playback `height` holds one surface record per point instead,
// point (i, j) at j * GridX + i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cache/field_name.h"
#include "cache/status.h"

// Flags bits.
constexpr int kFlagPlayback = 1;
constexpr int kFlagPrecalcSurface = 2;
constexpr int kFlagRecordVelocities = 4;

// Largest node count (nodesX * nodesZ) an instance gets buffers for: 88 bytes
// a node, so about 1.5 GB at the limit.
constexpr std::int64_t kMaxNodes = std::int64_t(1) << 24;

class FrameWriter;
class StepPool;
struct OutputFile;
struct FluidInstance;

constexpr int kMaxEffectors = 40;

// The effectors of one step: positions and pressures at the step's end
// time, filled by whoever drives the instance before each step.
struct EffectorTable {
    double effectorPos[kMaxEffectors][3];   // X, Y, Z at the step's end time
    double effectorPressure[kMaxEffectors]; // EffectorStrength * X scale
    int effectorCount;                      // 0 .. kMaxEffectors
};

// What the instance needs from whoever drives it; both may be null: no
// effectors, and failures go unreported.
struct FluidHooks {
    // Fills inst->effectors for the step ending at inst->time.
    void (*gatherEffectors)(void *context, FluidInstance *inst) = nullptr;
    void (*report)(void *context, CacheFile file, CacheStatus status) = nullptr;
    void *context = nullptr;
};

struct FluidInstance {
    // Settings, in block order.
    double MinX = 0.0;
    double MaxX = 3.0;
    double MinZ = 0.0;
    double MaxZ = 3.0;
    int GridX = 4;
    int GridZ = 4;
    double Rho = 1000.0;
    double AirPressure = 101000.0; // kept and edited only
    double WaveScale = 1.0;
    int StepsPerFrame = 10;
    double MaxStep = 0.02; // s
    double CoreRadius = 1.0;
    double Falloff = 1.0;
    char Prefix[kTextField] = "FluidNull";
    double EffectorStrength = 10000.0;
    char VelocityFilename[kTextField] = "Ondara.vel";
    double Threshold = 4.0; // rise rate, units/s
    int FirstFrame = 0;
    int LastFrame = 60;
    double Damping = 1.0;
    double EdgeDamping = 10.0;
    double Edge = 0.0; // border width, world units
    int Flags = 0;
    char SurfaceFilename[kTextField] = "Ondara.fsf";

    // Runtime.
    FluidHooks hooks;
    EffectorTable effectors = {};
    int nodesX = 0;
    int nodesZ = 0;
    double time = 0.0;     // s, end of the last solver step
    double prevTime = 0.0; // s, start of the last solver step
    int frame = -1;
    int sampleCol = 0;
    int sampleRow = 0;
    double cellDX = 0.0;
    double cellDZ = 0.0;
    int edgeCellsX = 0;
    int edgeCellsZ = 0;
    int nextStoredFrame = -1;
    std::FILE *velocityOut = nullptr;
    std::FILE *surfaceStream = nullptr;
    // While a precalculation writes them: where each stream's temporary file
    // goes once the run ends (fluid/output_file.h); null otherwise.
    OutputFile *velocityPending = nullptr;
    OutputFile *surfacePending = nullptr;
    // While a precalculation writes its frames on a thread of their own
    // (fluid/frame_writer.h); null otherwise.
    FrameWriter *frameWriter = nullptr;
    double *pressure = nullptr; // one per node
    double *height = nullptr;   // one per node
    double *flowPrev = nullptr; // four per node
    double *flow = nullptr;     // four per node
    double *riseRate = nullptr; // one per node
    // Scratch of the fast solver kernels (link sums of a few rows), rows of
    // linkScratchStride doubles, in the same allocation; null without buffers.
    double *linkScratch = nullptr;
    std::size_t linkScratchStride = 0;
    // linkScratchRings rings of three rows of five arrays: one for each band
    // of a step shared out over threads, or each step of a pass of several.
    static constexpr std::size_t kLinkScratchRing = 15;
    // Doubles before column 0 of each scratch row (a cache line), so that
    // element -1 is there and the vector stores do not straddle lines.
    static constexpr std::size_t kLinkScratchPad = 8;
    std::size_t linkScratchRings = 0;

    // The step's worker threads, started with the buffers on grids that
    // share their rows out (fluid/fast_kernels.h); null otherwise.
    StepPool *stepPool = nullptr;

    // One allocation holds all five buffers; null when the instance has none.
    void *bufferBlock = nullptr;
    // The block's size in bytes; 0 without one.
    std::size_t bufferBytes = 0;
    // Node count the buffers were sized for; 0 when the instance has none.
    std::size_t bufferNodes = 0;
};

// True when the instance holds buffers for its current grid; an instance
// without them is never advanced, evaluated or written. Inline: every
// evaluated point asks.
inline bool hasBuffers(const FluidInstance *inst) noexcept {
    return inst->bufferBlock != nullptr && inst->bufferNodes != 0 &&
           inst->bufferNodes == std::size_t(inst->nodesX) * std::size_t(inst->nodesZ);
}

// Node count of the current grid, or 0 when it cannot be sized
// (GridX or GridZ below 2, or more than kMaxNodes nodes).
std::size_t gridNodeCount(const FluidInstance *inst) noexcept;

// Closes its files (removing any a precalculation had not finished) and
// frees its buffers.
void closeFluidInstance(FluidInstance *inst) noexcept;
// `to` gets from's settings and hooks, buffers of its own, cleared, and no
// open file.
void copyFluidInstance(const FluidInstance *from, FluidInstance *to) noexcept;
// Reports a file's status through the instance's hooks.
void reportStatus(const FluidInstance *inst, CacheFile file, CacheStatus status) noexcept;

void computeGrid(FluidInstance *inst) noexcept;
void allocateBuffers(FluidInstance *inst) noexcept;
void clearState(FluidInstance *inst) noexcept;
void releaseBuffers(FluidInstance *inst) noexcept;
