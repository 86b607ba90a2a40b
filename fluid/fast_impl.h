// Which vector kernels this build has, and their entry points; shared by
// fast_kernels.cpp (the dispatch) and the fast_<isa>.cpp files.
#pragma once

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

#define ONDARA_FAST_DECLARE(ns)                                                                                        \
    namespace ns {                                                                                                     \
    void effectorPressure(FluidInstance *inst);                                                                        \
    void flows(FluidInstance *inst);                                                                                   \
    void heights(FluidInstance *inst);                                                                                 \
    void flowsHeights(FluidInstance *inst);                                                                            \
    void stepPasses(FluidInstance *inst);                                                                              \
    void stepBand(FluidInstance *inst, int first, int end, int ring);                                                  \
    void stepSeam(FluidInstance *inst, int m);                                                                         \
    }

#if ONDARA_FAST_SSE2
ONDARA_FAST_DECLARE(fast_sse2)
#endif
#if ONDARA_FAST_AVX2
ONDARA_FAST_DECLARE(fast_avx2)
#endif
