// The fluid handler as the host drives it: new-time advances the live
// simulation or positions playback; evaluate displaces one point.
#pragma once

#include "fluid/fluid_instance.h"

extern "C" {
const char *fluidNewTime(void *inst, void *unused, int frame, double time) noexcept;
void fluidEvaluate(void *inst, DisplacedPoint *point) noexcept;
const HostItemID *fluidUsedItems(void *inst) noexcept;
}

// One step of length time - prevTime: effectors, pressure, flows, heights.
void solverStep(FluidInstance *inst) noexcept;
// The same step through the plain loops: the yardstick of the fast one.
void solverStepReference(FluidInstance *inst) noexcept;
// Sets sampleCol/sampleRow; true when (x, z) lies inside the grid.
bool locatePoint(FluidInstance *inst, double x, double z) noexcept;
