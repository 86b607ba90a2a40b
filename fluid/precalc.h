// The precalculation run without its panels: simulates frames 0 ..
// LastFrame - 1 from time 0 at a fixed step and writes the surface and
// velocity files from FirstFrame on. The options panel's "Precalculate"
// button is a shell around it; the tool and the tests call it directly.
//
// Write failures: the files' writers leave a failed write in the stream's
// error indicator; the run examines it, and fclose's result, when it closes
// each file. A file that could not be written whole is cut to zero length,
// so that playback (and the splash reader) report it instead of taking a
// partial file for a complete one, and the run ends Failed. So does a run
// whose surface file could not be created, or whose instance has no buffers
// for its grid.
#pragma once

#include "fluid/fluid_instance.h"

struct PrecalcControl {
    // Polled once before each frame; true ends the run there (an abort).
    bool (*aborted)(void *context) = nullptr;
    // Frame f is about to be computed.
    void (*frameStarted)(void *context, int f) = nullptr;
    // The frames are done or aborted; the files are not closed yet.
    void (*framesDone)(void *context) = nullptr;
    void *context = nullptr;
};

enum class PrecalcOutcome { Written, Aborted, Failed };

// Opens the velocity file, the run's first act; false (reported through the
// hooks) when it cannot be created, and the run must not go on.
bool beginPrecalculation(FluidInstance *inst) noexcept;

// The rest of the run, on the instance's current settings and buffers;
// frameDuration is the length of one frame in seconds.
PrecalcOutcome precalculate(FluidInstance *inst, double frameDuration, bool writeSurface, bool writeVelocities,
                            const PrecalcControl &control) noexcept;
