// Which vector kernels this build has, and their entry points; shared by
// fast_kernels.cpp (the dispatch) and the fast_<isa>.cpp files.
#pragma once

#include <atomic>

#include "fluid/fast_kernels.h"
#include "fluid/fluid_instance.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ONDARA_FAST_SSE2 1
#else
#define ONDARA_FAST_SSE2 0
#endif

// AVX2 on x86, 64-bit and 32-bit, for processors that have it.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ONDARA_FAST_AVX2 1
#else
#define ONDARA_FAST_AVX2 0
#endif

// Several steps in one pass over the rows (fast_kernels.cpp): each step's
// buffers, length and effectors, and how far each has gone.
constexpr int kWaveSteps = kMaxStepRun;
struct WaveStep {
    double *flow;
    const double *prev;
    double dt;
    const EffectorTable *effectors;
};
struct alignas(64) WaveProgress {
    std::atomic<int> done{0}; // iterations finished, 0 .. nodesZ + 1
};
struct WaveJob {
    WaveStep steps[kWaveSteps];
    WaveProgress progress[kWaveSteps];
    int count = 0;
    int rings = 1; // step i sums its links in ring i % rings of the scratch
};

#define ONDARA_FAST_DECLARE(ns)                                                                                        \
    namespace ns {                                                                                                     \
    void effectorPressure(FluidInstance *inst);                                                                        \
    void flows(FluidInstance *inst);                                                                                   \
    void heights(FluidInstance *inst);                                                                                 \
    void flowsHeights(FluidInstance *inst);                                                                            \
    void stepPasses(FluidInstance *inst);                                                                              \
    void stepBand(FluidInstance *inst, int first, int end, int ring);                                                  \
    void stepSeam(FluidInstance *inst, int m);                                                                         \
    void waveSweep(FluidInstance *inst, WaveJob *job);                                                                 \
    void waveStep(FluidInstance *inst, WaveJob *job, int i);                                                           \
    }

#if ONDARA_FAST_SSE2
ONDARA_FAST_DECLARE(fast_sse2)
#endif
#if ONDARA_FAST_AVX2
ONDARA_FAST_DECLARE(fast_avx2)
#endif
