// Choosing the kernels, and the routines of effectors.h and solver.h that
// run them. The choice is made once, on first use, from what the processor
// reports; tests and benchmarks may pin another available path.
#include "fluid/fast_kernels.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "fluid/effectors.h"
#include "fluid/fast_impl.h"
#include "fluid/solver.h"
#include "fluid/step_pool.h"

namespace {

struct Kernels {
    void (*effectorPressure)(FluidInstance *);
    void (*flows)(FluidInstance *);        // after the dt check and the exchange
    void (*heights)(FluidInstance *);      // after the dt check
    void (*flowsHeights)(FluidInstance *); // after the dt check and the exchange
    void (*stepPasses)(FluidInstance *);
    void (*stepBand)(FluidInstance *, int, int, int); // null: one thread only
    void (*stepSeam)(FluidInstance *, int);
    void (*waveSweep)(FluidInstance *, WaveJob *); // null: a step at a time
    void (*waveStep)(FluidInstance *, WaveJob *, int);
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

constexpr Kernels kReference = {refEffectors, refFlows, refHeights, refFlowsHeights, refStep,
                                nullptr,      nullptr,  nullptr,    nullptr};
#if ONDARA_FAST_SSE2
constexpr Kernels kSse2 = {fast_sse2::effectorPressure, fast_sse2::flows,      fast_sse2::heights,
                           fast_sse2::flowsHeights,     fast_sse2::stepPasses, fast_sse2::stepBand,
                           fast_sse2::stepSeam,         fast_sse2::waveSweep,  fast_sse2::waveStep};
#endif
#if ONDARA_FAST_AVX2
constexpr Kernels kAvx2 = {fast_avx2::effectorPressure, fast_avx2::flows,      fast_avx2::heights,
                           fast_avx2::flowsHeights,     fast_avx2::stepPasses, fast_avx2::stepBand,
                           fast_avx2::stepSeam,         fast_avx2::waveSweep,  fast_avx2::waveStep};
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

// Chosen on first use; the step's worker threads are handed their kernel
// and never read these. Atomic because instances on different threads may
// make that first use at once (they choose the same).
std::atomic<KernelPath> current{KernelPath::Reference};
std::atomic<const Kernels *> kernels{nullptr};

void choose(KernelPath path) {
    const Kernels *k = &kReference;
    switch (path) {
#if ONDARA_FAST_AVX2
    case KernelPath::Avx2: k = &kAvx2; break;
#endif
#if ONDARA_FAST_SSE2
    case KernelPath::Sse2: k = &kSse2; break;
#endif
    default: path = KernelPath::Reference; break;
    }
    current.store(path);
    kernels.store(k);
}

const Kernels &use() {
    const Kernels *k = kernels.load();
    if (!k) {
        choose(best());
        k = kernels.load();
    }
    return *k;
}

// Threads for a step from this many nodes on: below it a step takes well
// under a millisecond, and waking threads would eat the gain.
constexpr std::size_t kPoolNodes = std::size_t(1) << 18;
// Rows a band must have: automatic (worth a thread) and forced (the least
// stepBand needs).
constexpr int kAutoBandRows = 64;
constexpr int kMinBandRows = 8;
std::atomic<int> threadSetting{StepThreads::Automatic};

int machineThreads() {
    static const int n = [] {
        const unsigned hw = std::thread::hardware_concurrency();
        return hw > 1024 ? 1024 : hw == 0 ? 1 : int(hw);
    }();
    return n;
}

// A knob for speed only: every count gives the same bits.
int readThreadsCap() {
    const char *text = std::getenv("ONDARA_THREADS");
    if (!text || !*text) return 0;
    int n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + (*p - '0');
        if (n > 1024) n = 1024;
    }
    return n;
}

int threadsFor(const FluidInstance *inst, int setting) {
    const int rows = inst->nodesZ;
    if (setting > 0) {
        const int most = rows / kMinBandRows;
        return setting < most ? setting : most < 1 ? 1 : most;
    }
    const std::size_t nodes = std::size_t(inst->nodesX) * std::size_t(rows);
    if (nodes < kPoolNodes) return 1;
    int n = machineThreads();
    const int cap = stepThreadsCap();
    if (cap > 0 && cap < n) n = cap;
    const int most = rows / kAutoBandRows;
    if (most < n) n = most;
    return n < 1 ? 1 : n;
}

struct BandJob {
    FluidInstance *inst;
    const Kernels *k;
    int bands;
    int border(int j) const { return int(std::int64_t(j) * inst->nodesZ / bands); }
};

void bandWork(void *context, int j) {
    const auto *job = static_cast<const BandJob *>(context);
    job->k->stepBand(job->inst, job->border(j), job->border(j + 1), j);
}

void seamWork(void *context, int j) {
    const auto *job = static_cast<const BandJob *>(context);
    job->k->stepSeam(job->inst, job->border(j + 1));
}

// Bands for this step: no more than the pool's threads, the scratch's rings
// and the setting allow.
int stepBands(const FluidInstance *inst, const Kernels &k) {
    if (!k.stepBand || !inst->stepPool || inst->linkScratch == nullptr) return 1;
    int n = threadsFor(inst, threadSetting);
    if (inst->stepPool->threads() < n) n = inst->stepPool->threads();
    if (int(inst->linkScratchRings) < n) n = int(inst->linkScratchRings);
    return n;
}

// Several steps a pass from this many nodes on: below it a pass's rows fit
// the caches anyway.
constexpr std::size_t kWaveNodes = std::size_t(1) << 18;
std::atomic<int> waveSetting{StepWave::Automatic};

bool scratchServes(const FluidInstance *inst) {
    return inst->linkScratch != nullptr && inst->linkScratchRings >= 1 &&
           inst->linkScratchStride >= std::size_t(inst->nodesX) + FluidInstance::kLinkScratchPad;
}

// Threads a run of steps is shared with, a step each: as many as a step's
// bands would have.
int waveThreads(const FluidInstance *inst, const Kernels &k) {
    if (!k.waveStep || !inst->stepPool) return 1;
    return stepBands(inst, k);
}

// How many of the steps from `plans` on go through the rows together; 1: the
// first goes alone.
int waveLength(const FluidInstance *inst, const Kernels &k, const StepPlan *plans, int left, int threads) {
    const int setting = waveSetting;
    if (left < 2 || setting == StepWave::Off || !k.waveSweep || !hasBuffers(inst) || !scratchServes(inst)) return 1;
    if (setting == StepWave::Automatic && std::size_t(inst->nodesX) * std::size_t(inst->nodesZ) < kWaveNodes) return 1;
    int most = setting >= 2 ? setting : kWaveSteps;
    if (most > kWaveSteps) most = kWaveSteps;
    // One thread keeps every step of the pass in flight, each with a ring.
    if (threads < 2 && most > int(inst->linkScratchRings)) most = int(inst->linkScratchRings);
    if (most > left) most = left;
    int n = 0;
    // A step of no length changes only the pressure: it goes alone.
    while (n < most && plans[n].time - plans[n].prevTime > 0.0) ++n;
    return n < 2 ? 1 : n;
}

struct WaveRun {
    FluidInstance *inst;
    const Kernels *k;
    WaveJob *job;
};

void waveWork(void *context, int i) {
    const auto *run = static_cast<const WaveRun *>(context);
    run->k->waveStep(run->inst, run->job, i);
}

void runWave(FluidInstance *inst, const Kernels &k, const StepPlan *plans, int n, int threads) {
    WaveJob job;
    job.count = n;
    for (int i = 0; i < n; ++i) {
        // Each step exchanges the two flow buffers, as fastStepPasses does.
        std::swap(inst->flow, inst->flowPrev);
        job.steps[i] = {inst->flow, inst->flowPrev, plans[i].time - plans[i].prevTime, plans[i].effectors};
    }
    if (threads >= 2) {
        // Items go out in order and at most `threads` are in flight, each
        // after the one it waits for, so they have rings of their own.
        job.rings = int(inst->linkScratchRings);
        WaveRun run{inst, &k, &job};
        inst->stepPool->run(waveWork, &run, n, threads);
        return;
    }
    job.rings = n;
    k.waveSweep(inst, &job);
}

void takePlan(FluidInstance *inst, const StepPlan &p) {
    inst->prevTime = p.prevTime;
    inst->time = p.time;
    if (p.effectors != &inst->effectors) inst->effectors = *p.effectors;
}

} // namespace

void fastStepRun(FluidInstance *inst, const StepPlan *plans, int count) noexcept {
    if (count <= 0) return;
    const Kernels &k = use();
    const int threads = waveThreads(inst, k);
    for (int i = 0; i < count;) {
        const int n = waveLength(inst, k, plans + i, count - i, threads);
        if (n >= 2) {
            runWave(inst, k, plans + i, n, threads);
        } else {
            takePlan(inst, plans[i]);
            fastStepPasses(inst);
        }
        i += n;
    }
    takePlan(inst, plans[count - 1]);
}

void setStepWave(int steps) noexcept { waveSetting = steps < 0 ? StepWave::Automatic : steps; }

int stepScratchRings(const FluidInstance *inst) noexcept {
    int rings = threadsFor(inst, threadSetting);
    // A pass of several steps on one thread keeps a ring for each; their
    // sum stays below a quarter of the grid's own bytes.
    int wave = inst->nodesZ / 6;
    if (wave > kWaveSteps) wave = kWaveSteps;
    return wave > rings ? wave : rings;
}

KernelPath kernelPath() noexcept {
    use();
    return current.load();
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

void setStepThreads(int threads) noexcept { threadSetting = threads < 0 ? StepThreads::Automatic : threads; }

int stepThreadsFor(const FluidInstance *inst) noexcept { return threadsFor(inst, threadSetting); }

int stepThreadsCap() noexcept {
    static const int cap = readThreadsCap();
    return cap;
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
    const int bands = stepBands(inst, k);
    if (bands >= 2) {
        // The bands side by side, then the seams between them; the workers
        // never call the host, and both runs are over when they return.
        BandJob job{inst, &k, bands};
        inst->stepPool->run(bandWork, &job, bands);
        inst->stepPool->run(seamWork, &job, bands - 1);
        return;
    }
    k.stepPasses(inst);
}

// The routines the rest of the module calls.
void applyEffectorPressure(FluidInstance *inst) noexcept { fastEffectorPressure(inst); }
void updateFlows(FluidInstance *inst) noexcept { fastUpdateFlows(inst); }
void updateHeights(FluidInstance *inst) noexcept { fastUpdateHeights(inst); }
