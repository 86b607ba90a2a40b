// The precalculated surface file: a header, then one record per frame with
// the displaced height of every point.
#pragma once

#include "fluid/fluid_instance.h"

// Writing (the precalculation run). 0 on success, -1 when the file cannot
// be created.
int openSurfaceOutput(FluidInstance *inst);
void writeSurfaceRecord(FluidInstance *inst);

// Playback (frame advance). Failures are reported here; afterwards
// nextStoredFrame is -1 and no stream is open.
void openSurfaceInput(FluidInstance *inst);
void readSurfaceRecord(FluidInstance *inst);
