// Fast forms of the three passes of a solver step: the effector field, the
// link flows and the node heights. Each node's arithmetic is the plain
// loops' own, operation for operation, so the buffers come out bit for bit
// the same; only the order in which nodes are visited, the effectors that
// provably add nothing, and the width of the registers change.
//
// The vector code is chosen once, from what the processor offers: AVX2 on
// x86 (64-bit and 32-bit) where present, SSE2 otherwise, the plain loops on
// anything else.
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

// How many threads fastStepPasses shares a step's rows with. Automatic: on
// grids from a size where it pays (fast_kernels.cpp), as many as
// std::thread::hardware_concurrency() reports, at most ONDARA_THREADS if
// that environment variable holds a positive number, and at most one for
// every 64 rows; one below that size. A positive count forces that many
// (one for every 8 rows at most) on any grid: for tests and benchmarks. The
// plain loops always run on one. The result is the same bits for every
// count. The threads are the instance's own, started by allocateBuffers for
// the count the setting gives at that time; a step uses no more of them
// than the setting then allows.
namespace StepThreads {
constexpr int Automatic = 0;
constexpr int One = 1;
constexpr int Two = 2;
} // namespace StepThreads
void setStepThreads(int threads) noexcept;
// Threads a step of this instance would use under the current setting (1
// when it stays on the caller's): what allocateBuffers starts a pool for.
int stepThreadsFor(const FluidInstance *inst) noexcept;
// Rings of link sums the instance's scratch holds: one for each of its
// step's threads, and one for each step a pass may take at once.
int stepScratchRings(const FluidInstance *inst) noexcept;
// ONDARA_THREADS as read at first use; 0 when unset or not a positive number.
int stepThreadsCap() noexcept;

// One step of a run for fastStepRun: the times a step alone would find in
// inst->prevTime and inst->time, and the effectors it would find in
// inst->effectors.
struct StepPlan {
    double prevTime;
    double time;
    const EffectorTable *effectors;
};

// The steps in turn, each as fastStepPasses with the instance's times and
// effectors set from its plan: the same bits. On grids from a size where it
// pays, several steps go through the rows in one pass, each a few rows
// behind the one before (on several threads, a step each, where the step
// would have them), so that the rows come from the caches rather than from
// memory. The instance ends with the last plan's times and effectors. The
// plans' tables may not be the instance's own.
void fastStepRun(FluidInstance *inst, const StepPlan *plans, int count) noexcept;
// The most steps that go through the rows at once.
constexpr int kMaxStepRun = 16;

// How many steps fastStepRun may take through the rows at once. Automatic:
// up to a pass's worth where the grid is large enough (fast_kernels.cpp);
// Off: a step at a time; n >= 2: up to n on any grid with the scratch, for
// tests and benchmarks. Every setting gives the same bits.
namespace StepWave {
constexpr int Automatic = 0;
constexpr int Off = 1;
} // namespace StepWave
void setStepWave(int steps) noexcept;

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
// the rows are shared with the instance's worker threads (see
// setStepThreads), which never call the host and are done when this returns.
void fastStepPasses(FluidInstance *inst) noexcept;
