// The velocity event file a precalculation writes and the splash handler
// reads: a 28-byte header (version 30, cellDX, cellDZ, FirstFrame,
// LastFrame), then 52-byte events (frame, position X Y Z, velocity X Y Z),
// frame by frame. Little-endian, nothing between fields.
#pragma once

#include "fluid/fluid_instance.h"

// 0 on success, -1 (after its error box) when the file cannot be created.
int openVelocityOutput(FluidInstance *inst);
// The events of the current frame, row by row; flushed once per frame.
void writeVelocityEvents(FluidInstance *inst);
// Point (i, j)'s event, when its mean rise rate reaches Threshold.
void writeCellEvent(FluidInstance *inst, int j, int i);
