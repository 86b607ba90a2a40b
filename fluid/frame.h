// Frame advance and point displacement, as the fluid handler's new-time and
// evaluate run them: live steps or playback, then one point at a time.
#pragma once

#include "fluid/fluid_instance.h"

// The instance's new-time: frame f at time T (seconds).
void advanceFluid(FluidInstance *inst, int f, double T) noexcept;
// The instance's evaluate: dest gets the displaced position of source, or
// keeps what it holds where the point is not displaced.
void displaceFluidPoint(FluidInstance *inst, const double source[3], double dest[3]) noexcept;

// One step of length time - prevTime: effectors (through the hooks),
// pressure, flows, heights.
void solverStep(FluidInstance *inst) noexcept;
// `steps` steps of length dt from inst->time on, as the loop
//   prevTime = time; time = time + dt; solverStep(inst);
// runs them, the same bits; the effectors of a few steps are gathered
// before those steps' pass over the rows (fastStepRun).
void solverSteps(FluidInstance *inst, int steps, double dt) noexcept;
// The same step through the plain loops: the yardstick of the fast one.
void solverStepReference(FluidInstance *inst) noexcept;
// Sets sampleCol/sampleRow; true when (x, z) lies inside the grid.
bool locatePoint(FluidInstance *inst, double x, double z) noexcept;
