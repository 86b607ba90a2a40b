// Choosing the kernels, and the routines of effectors.h and solver.h that
// run them. The choice is made once, on first use, from what the processor
// reports; tests and benchmarks may pin another available path.
#include "fluid/fast_kernels.h"

#include <cstddef>
#include <thread>
#include <utility>

#include "fluid/effectors.h"
#include "fluid/fast_impl.h"
#include "fluid/solver.h"
#include "fluid/step_helper.h"

namespace {

struct Kernels {
    void (*effectorPressure)(FluidInstance *);
    void (*flows)(FluidInstance *);   // after the dt check and the exchange
    void (*heights)(FluidInstance *); // after the dt check
    void (*flowsHeights)(FluidInstance *); // after the dt check and the exchange
    void (*stepPasses)(FluidInstance *);
    void (*stepPart)(FluidInstance *, int, int); // null: no split
};

// The plain loops under the same signatures.
void refEffectors(FluidInstance *inst) { applyEffectorPressureReference(inst); }
void refFlows(FluidInstance *inst) {
    // updateFlowsReference checks dt and exchanges the buffers itself: undo
    // the caller's exchange first.
    std::swap(inst->flow, inst->flowPrev);
    updateFlowsReference(inst);
}
void refHeights(FluidInstance *inst) { updateHeightsReference(inst); }
void refFlowsHeights(FluidInstance *inst) {
    refFlows(inst);
    updateHeightsReference(inst);
}
void refStep(FluidInstance *inst) {
    applyEffectorPressureReference(inst);
    refFlows(inst);
    updateHeightsReference(inst);
}

constexpr Kernels kReference = {refEffectors, refFlows, refHeights, refFlowsHeights, refStep, nullptr};
#if ONDARA_FAST_SSE2
constexpr Kernels kSse2 = {fast_sse2::effectorPressure, fast_sse2::flows, fast_sse2::heights,
                           fast_sse2::flowsHeights, fast_sse2::stepPasses, fast_sse2::stepPart};
#endif
#if ONDARA_FAST_AVX2
constexpr Kernels kAvx2 = {fast_avx2::effectorPressure, fast_avx2::flows, fast_avx2::heights,
                           fast_avx2::flowsHeights, fast_avx2::stepPasses, fast_avx2::stepPart};
#endif

bool cpuHasAvx2() {
#if ONDARA_FAST_AVX2
    __builtin_cpu_init();
    // Also tells whether the system saves the wide registers.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

KernelPath best() {
    if (cpuHasAvx2()) return KernelPath::Avx2;
    if (ONDARA_FAST_SSE2) return KernelPath::Sse2;
    return KernelPath::Reference;
}

// Chosen on first use, on the host's thread; the step's helper thread is
// handed its kernel and never reads these.
bool chosen = false;
KernelPath current = KernelPath::Reference;
const Kernels *kernels = &kReference;

void choose(KernelPath path) {
    current = path;
    switch (path) {
#if ONDARA_FAST_AVX2
    case KernelPath::Avx2: kernels = &kAvx2; break;
#endif
#if ONDARA_FAST_SSE2
    case KernelPath::Sse2: kernels = &kSse2; break;
#endif
    default: current = KernelPath::Reference; kernels = &kReference; break;
    }
    chosen = true;
}

const Kernels &use() {
    if (!chosen) choose(best());
    return *kernels;
}

// Two threads for a step from this many nodes on: below it a step takes
// well under a millisecond, and starting a thread would eat the gain.
constexpr std::size_t kSplitNodes = std::size_t(1) << 18;
StepThreads splitSetting = StepThreads::Automatic;

bool machineHasTwoCores() {
    static const bool two = std::thread::hardware_concurrency() >= 2;
    return two;
}

// The row to split at, or 0 for no split.
int splitRow(const FluidInstance *inst, const Kernels &k) {
    if (!k.stepPart || !inst->stepHelper || splitSetting == StepThreads::One) return 0;
    if (inst->nodesZ < 16 || inst->linkScratch == nullptr) return 0;
    return inst->nodesZ / 2;
}

} // namespace

KernelPath kernelPath() noexcept {
    use();
    return current;
}

bool kernelPathAvailable(KernelPath path) noexcept {
    switch (path) {
    case KernelPath::Reference: return true;
    case KernelPath::Sse2: return ONDARA_FAST_SSE2 != 0;
    case KernelPath::Avx2: return cpuHasAvx2();
    }
    return false;
}

bool setKernelPath(KernelPath path) noexcept {
    if (!kernelPathAvailable(path)) return false;
    choose(path);
    return true;
}

void resetKernelPath() noexcept { choose(best()); }

const char *kernelPathName(KernelPath path) noexcept {
    switch (path) {
    case KernelPath::Reference: return "reference";
    case KernelPath::Sse2: return "sse2";
    case KernelPath::Avx2: return "avx2";
    }
    return "?";
}

void setStepThreads(StepThreads threads) noexcept { splitSetting = threads; }

bool stepWantsHelper(const FluidInstance *inst) noexcept {
    if (splitSetting == StepThreads::One || inst->nodesZ < 16) return false;
    if (splitSetting == StepThreads::Two) return true;
    const std::size_t nodes = std::size_t(inst->nodesX) * std::size_t(inst->nodesZ);
    return nodes >= kSplitNodes && machineHasTwoCores();
}

void fastEffectorPressure(FluidInstance *inst) noexcept { use().effectorPressure(inst); }

void fastUpdateFlows(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) return;
    std::swap(inst->flow, inst->flowPrev);
    use().flows(inst);
}

void fastUpdateHeights(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) return;
    use().heights(inst);
}

void fastFlowsAndHeights(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) return;
    std::swap(inst->flow, inst->flowPrev);
    use().flowsHeights(inst);
}

void fastStepPasses(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) {
        // Flows and heights change nothing: only the pressure is new.
        use().effectorPressure(inst);
        return;
    }
    std::swap(inst->flow, inst->flowPrev);
    const Kernels &k = use();
    if (const int m = splitRow(inst, k)) {
        // The helper does the rows after m; it never calls the host, and it
        // is done before the step returns.
        inst->stepHelper->start(k.stepPart, inst, 1, m);
        k.stepPart(inst, 0, m);
        inst->stepHelper->wait();
        k.stepPart(inst, 2, m);
        return;
    }
    k.stepPasses(inst);
}

// The routines the rest of the module calls.
void applyEffectorPressure(FluidInstance *inst) noexcept { fastEffectorPressure(inst); }
void updateFlows(FluidInstance *inst) noexcept { fastUpdateFlows(inst); }
void updateHeights(FluidInstance *inst) noexcept { fastUpdateHeights(inst); }
