// The precalculation run without its panels: simulates frames 0 ..
// LastFrame - 1 from time 0 at a fixed step and writes the surface and
// velocity files from FirstFrame on. The options panel's "Precalculate"
// button is a shell around it; the tool and the tests call it directly.
//
// Nothing is lost: each file is written under a temporary name beside it
// (fluid/output_file.h) and replaces the old one by a rename when the run
// ends written or aborted. Write failures: the files' writers leave a failed
// write in the stream's error indicator; the run examines it, and fclose's
// result, when it closes each file. When either file could not be written
// whole, both old files stay as they were, the temporary ones are removed,
// and the run ends Failed. So does a run whose surface file could not be
// created (its velocities are still kept), and, at once and without
// touching a file, one that cannot succeed: no buffers for its grid, or
// more work than kMaxPrecalc*Work, or a surface file bigger than the free
// space of its folder.
#pragma once

#include "fluid/fluid_instance.h"

// Where a run writes its frames: on a thread of their own, while the next
// frame is stepped, when the grid has kThreadedWritePoints points or more
// (Auto), on every grid (Threaded), or on the stepping thread between frames
// (Inline). The bytes are the same. A run that cannot have the thread or its
// buffers writes inline.
enum class PrecalcWriting { Auto, Inline, Threaded };
constexpr double kThreadedWritePoints = 4096.0; // 64 x 64: below it the thread gains nothing measurable

struct PrecalcControl {
    // Polled once before each frame; true ends the run there (an abort).
    bool (*aborted)(void *context) = nullptr;
    // Frame f is about to be computed.
    void (*frameStarted)(void *context, int f) = nullptr;
    // The frames are done or aborted; the files are not closed yet.
    void (*framesDone)(void *context) = nullptr;
    // Frame f is computed and its records handed to be written; with the
    // writing thread they may not be in the files yet (flushPrecalcOutput
    // puts them there).
    void (*frameDone)(void *context, int f) = nullptr;
    void *context = nullptr;
    PrecalcWriting writing = PrecalcWriting::Auto;
};

enum class PrecalcOutcome { Written, Aborted, Failed };

// Opens the velocity file, the run's first act; false (reported through the
// hooks) when it cannot be created, or when the surface is to be written
// too and both names are one file; the run must not go on.
bool beginPrecalculation(FluidInstance *inst, bool writeSurface) noexcept;

// Work of a run in node-steps (a step's fixed cost counted as 64 nodes):
// of one frame, which cannot be aborted halfway, and of the whole run.
double precalcFrameWork(const FluidInstance *inst) noexcept;
double precalcWork(const FluidInstance *inst) noexcept;
// Over a minute per frame, or hours in all, at about 1 ns a node-step.
constexpr double kMaxPrecalcFrameWork = 68719476736.0; // 2^36
constexpr double kMaxPrecalcWork = 17592186044416.0;   // 2^44
// Size of the surface file the run would write.
double precalcSurfaceBytes(const FluidInstance *inst) noexcept;

// A run taken up again at `frame`: the instance's buffers, time and
// prevTime hold the state after frame - 1, and resumePrecalculation has
// opened its files where the earlier run's frames end.
struct PrecalcStart {
    int frame = 0;
};

// Instead of beginPrecalculation, for a run taken up again: opens the
// temporary files the earlier run left (prepared by the caller to end where
// its last kept frame ends) for appending; false, reported through the
// hooks, when one cannot be opened.
bool resumePrecalculation(FluidInstance *inst, bool writeSurface) noexcept;

// Puts every frame handed over so far, and what the streams hold, into the
// temporary files, whose sizes then are what the frames so far wrote; false
// on a write failure.
bool flushPrecalcOutput(FluidInstance *inst) noexcept;

// The rest of the run, on the instance's current settings and buffers;
// frameDuration is the length of one frame in seconds. With `start`, from
// that frame on (see PrecalcStart), else from a flat surface at time 0.
PrecalcOutcome precalculate(FluidInstance *inst, double frameDuration, bool writeSurface, bool writeVelocities,
                            const PrecalcControl &control, const PrecalcStart *start = nullptr) noexcept;
