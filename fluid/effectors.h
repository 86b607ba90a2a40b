// Effectors: object items whose names begin with the instance's Prefix.
// Whoever drives the instance fills its effector table before every step
// (FluidHooks); here the table is turned into a pressure at every node.
#pragma once

#include "fluid/fluid_instance.h"

// True when the first strlen(Prefix) bytes of name equal Prefix; an empty
// Prefix matches every name. A null name matches nothing.
bool matchesPrefix(const FluidInstance *inst, const char *name) noexcept;

// One effector into the table at the step's end time; false once the table
// is full, so that the rest of the scene need not be enumerated.
bool addEffector(FluidInstance *inst, const double position[3], double scaleX) noexcept;

// Rewrites every element of `pressure` from the effector table. The fast
// kernel (fluid/fast_kernels.h) gives the bits of the plain loop, ...Reference.
void applyEffectorPressure(FluidInstance *inst) noexcept;
void applyEffectorPressureReference(FluidInstance *inst) noexcept;
