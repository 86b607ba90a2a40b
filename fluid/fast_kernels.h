// Fast forms of the three passes of a solver step: the effector field, the
// link flows and the node heights. Each node's arithmetic is the plain
// loops' own, operation for operation, so the buffers come out bit for bit
// the same; only the order in which nodes are visited, the effectors that
// provably add nothing, and the width of the registers change.
//
// The vector code is chosen once, from what the processor offers: AVX2 on
// 64-bit x86 where present, SSE2 otherwise (always in the 32-bit build),
// the plain loops on anything else.
#pragma once

#include "fluid/fluid_instance.h"

enum class KernelPath {
    Reference, // the plain loops
    Sse2,
    Avx2,
};

// The path in use; the best available one unless a test or benchmark chose.
KernelPath kernelPath() noexcept;
bool kernelPathAvailable(KernelPath path) noexcept;
// For tests and benchmarks: false (and no change) when the path is not
// available on this processor or build.
bool setKernelPath(KernelPath path) noexcept;
// Back to the best available path.
void resetKernelPath() noexcept;
const char *kernelPathName(KernelPath path) noexcept;

// How many threads fastStepPasses uses. Automatic: two on grids from 2^18
// nodes when the machine has two cores, else one. Two: whenever the grid
// has at least 16 rows (for tests and benchmarks). The plain loops always
// run on one. The result is the same bits either way. The second thread is
// the instance's own, started by allocateBuffers when the setting at that
// time asks for it; One also keeps an existing one idle.
enum class StepThreads {
    Automatic,
    One,
    Two,
};
void setStepThreads(StepThreads threads) noexcept;
// Whether allocateBuffers should start a second thread for the instance.
bool stepWantsHelper(const FluidInstance *inst) noexcept;

// The effector field from the instance's effector table, as applyEffectorPressure.
void fastEffectorPressure(FluidInstance *inst) noexcept;
// As updateFlows: exchanges the flow buffers when dt > 0, then every link.
void fastUpdateFlows(FluidInstance *inst) noexcept;
// As updateHeights.
void fastUpdateHeights(FluidInstance *inst) noexcept;
// updateFlows then updateHeights, in one pass over the rows.
void fastFlowsAndHeights(FluidInstance *inst) noexcept;
// applyEffectorPressure, updateFlows and updateHeights in one pass over the
// rows, each row's pressure, flows and heights computed as soon as the rows
// they read are ready: the same bits as the three in turn. On large grids
// the rows are shared with a second thread (see setStepThreads), which
// never calls the host and has ended when this returns.
void fastStepPasses(FluidInstance *inst) noexcept;
