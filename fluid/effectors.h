// Effectors: object items whose names begin with the instance's Prefix.
// Before every solver step their positions and X scales are read from the
// host into one module-wide table, which is then turned into a pressure at
// every node. The table lives for one step only, so sharing it between
// instances is safe on the host's single thread.
#pragma once

#include "fluid/fluid_instance.h"

constexpr int kMaxEffectors = 40;

struct EffectorTable {
    double effectorPos[kMaxEffectors][3];   // X, Y, Z at the step's end time
    double effectorPressure[kMaxEffectors]; // EffectorStrength * X scale
    int effectorCount;                      // 0 .. kMaxEffectors
};

extern EffectorTable effectorTable;

// True when the first strlen(Prefix) bytes of name equal Prefix; an empty
// Prefix matches every name. A null name matches nothing.
bool matchesPrefix(const FluidInstance *inst, const char *name) noexcept;

// Refills effectorTable from the scene at the instance's `time`. Without an
// item service there are no effectors.
void gatherEffectors(FluidInstance *inst) noexcept;

// Rewrites every element of `pressure` from effectorTable. The fast kernel
// (fluid/fast_kernels.h) gives the bits of the plain loop, ...Reference.
void applyEffectorPressure(FluidInstance *inst) noexcept;
void applyEffectorPressureReference(FluidInstance *inst) noexcept;
