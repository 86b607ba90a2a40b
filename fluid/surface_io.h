// The instance's surface file: written frame by frame by a precalculation,
// read record by record in playback. Failures go to the instance's hooks.
#pragma once

#include <vector>

#include "fluid/fluid_instance.h"

// Writing (the precalculation run). 0 on success, -1 when the file cannot
// be created. The file is SurfaceFilename, or `path` when given (the run's
// temporary file).
int openSurfaceOutput(FluidInstance *inst, const char *path = nullptr);
// The displaced height of every point of the current frame.
void writeSurfaceRecord(FluidInstance *inst);
// The same record's bytes into out (its size the record's; empty without
// buffers), for writing elsewhere. Throws what vector's growth throws.
void encodeSurfaceRecord(const FluidInstance *inst, std::vector<unsigned char> &out);

// Playback (frame advance). After a failure nextStoredFrame is -1 and no
// stream is open.
void openSurfaceInput(FluidInstance *inst);
void readSurfaceRecord(FluidInstance *inst);
