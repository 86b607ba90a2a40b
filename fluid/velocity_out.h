// The splash events a precalculation records: every cell whose mean rise
// rate reaches Threshold, frame by frame, into the instance's velocity file.
#pragma once

#include <vector>

#include "fluid/fluid_instance.h"

// 0 on success, -1 (reported through the hooks) when the file cannot be
// created. The file is VelocityFilename, or `path` when given (the run's
// temporary file).
int openVelocityOutput(FluidInstance *inst, const char *path = nullptr);
// The events of the current frame, row by row; flushed once per frame.
void writeVelocityEvents(FluidInstance *inst);
// Point (i, j)'s event, when its mean rise rate reaches Threshold.
void writeCellEvent(FluidInstance *inst, int j, int i);
// The same events of the current frame as bytes into out, for writing
// elsewhere. Throws what vector's growth throws.
void encodeVelocityEvents(const FluidInstance *inst, std::vector<unsigned char> &out);
