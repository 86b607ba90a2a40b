#include "fluid/fluid_instance.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fluid/fast_kernels.h"
#include "fluid/frame_writer.h"
#include "fluid/output_file.h"
#include "fluid/step_pool.h"

namespace {

// Each buffer starts on its own cache line, and consecutive buffers are
// skewed by a further line so that same-index elements of different buffers
// do not fall into the same cache set on power-of-two grids.
constexpr std::size_t kAlign = 64;

std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

void closeStream(std::FILE *&f) {
    if (f) {
        std::fclose(f);
        f = nullptr;
    }
}

} // namespace

std::size_t gridNodeCount(const FluidInstance *inst) noexcept {
    if (inst->GridX < 2 || inst->GridZ < 2) return 0;
    const std::int64_t n = std::int64_t(inst->GridX + 1LL) * std::int64_t(inst->GridZ + 1LL);
    if (n > kMaxNodes) return 0;
    return std::size_t(n);
}

void computeGrid(FluidInstance *inst) noexcept {
    // Saturate rather than overflow; such grids get no buffers anyway.
    inst->nodesX = inst->GridX < INT_MAX ? inst->GridX + 1 : INT_MAX;
    inst->nodesZ = inst->GridZ < INT_MAX ? inst->GridZ + 1 : INT_MAX;
    inst->cellDX = (inst->MaxX - inst->MinX) / (double(inst->GridX) - 1.0);
    inst->cellDZ = (inst->MaxZ - inst->MinZ) / (double(inst->GridZ) - 1.0);

    auto edgeCells = [](double edge, double cell, int nodes) {
        const double v = edge / cell + 0.5;
        const int half = nodes / 2;
        // Only the clamped result matters, so clamp in double before any
        // conversion; a quotient that is not a number gives no border.
        if (!(v >= 1.0)) return 0;
        if (v >= double(half) + 1.0) return half;
        const int e = int(v);
        return e > half ? half : e;
    };
    inst->edgeCellsX = edgeCells(inst->Edge, inst->cellDX, inst->nodesX);
    inst->edgeCellsZ = edgeCells(inst->Edge, inst->cellDZ, inst->nodesZ);
}

void releaseBuffers(FluidInstance *inst) noexcept {
    delete inst->stepPool;
    inst->stepPool = nullptr;
    if (inst->bufferBlock) ::operator delete(inst->bufferBlock, std::align_val_t(kAlign));
    inst->bufferBlock = nullptr;
    inst->bufferBytes = 0;
    inst->bufferNodes = 0;
    inst->pressure = inst->height = inst->flowPrev = inst->flow = inst->riseRate = nullptr;
    inst->linkScratch = nullptr;
    inst->linkScratchStride = 0;
    inst->linkScratchRings = 0;
}

void allocateBuffers(FluidInstance *inst) noexcept {
    // A playback stream was checked against the grid the old buffers had;
    // closing it makes the next playback frame reopen and check it again.
    closeStream(inst->surfaceStream);
    delete inst->stepPool;
    inst->stepPool = nullptr;
    const std::size_t n = gridNodeCount(inst);
    if (n == 0) {
        releaseBuffers(inst);
        return;
    }
    const std::size_t one = roundUp(n * sizeof(double)) + kAlign;
    const std::size_t four = roundUp(4 * n * sizeof(double)) + kAlign;
    // The fast solver's scratch: rings of rows of one row's nodes (for each
    // thread, and for each step of a pass), after a leading pad of a cache line.
    const int threads = stepThreadsFor(inst);
    const std::size_t rings = std::size_t(stepScratchRings(inst));
    const std::size_t stride =
        roundUp((std::size_t(inst->GridX) + 1) * sizeof(double)) / sizeof(double) + FluidInstance::kLinkScratchPad;
    const std::size_t scratch = roundUp(rings * FluidInstance::kLinkScratchRing * stride * sizeof(double)) + kAlign;
    const std::size_t bytes = 3 * one + 2 * four + scratch;
    // A block of the same size is kept (the precalculation's button and the
    // options panel size the same grid again): freed, a block this large
    // goes back to the system, and the next one is faulted in page by page.
    if (!inst->bufferBlock || inst->bufferBytes != bytes) {
        releaseBuffers(inst);
        void *block = ::operator new(bytes, std::align_val_t(kAlign), std::nothrow);
        if (!block) return;
        inst->bufferBlock = block;
        inst->bufferBytes = bytes;
    }
    char *p = static_cast<char *>(inst->bufferBlock);
    inst->pressure = reinterpret_cast<double *>(p);
    p += one;
    inst->height = reinterpret_cast<double *>(p);
    p += one;
    inst->riseRate = reinterpret_cast<double *>(p);
    p += one;
    inst->flowPrev = reinterpret_cast<double *>(p);
    p += four;
    inst->flow = reinterpret_cast<double *>(p);
    p += four;
    inst->linkScratch = reinterpret_cast<double *>(p);
    inst->linkScratchStride = stride;
    inst->linkScratchRings = rings;
    inst->bufferNodes = n;
    // Without workers the steps run on the host's thread; the result is the same.
    if (threads > 1) inst->stepPool = StepPool::create(threads - 1);
    clearState(inst);
}

void clearState(FluidInstance *inst) noexcept {
    if (!hasBuffers(inst)) return;
    const std::size_t n = inst->bufferNodes;
    for (std::size_t i = 0; i < n; ++i) {
        inst->pressure[i] = -1.0; // every step overwrites it before it is read
        inst->height[i] = 0.0;
        inst->riseRate[i] = 0.0;
    }
    for (std::size_t i = 0; i < 4 * n; ++i) {
        inst->flowPrev[i] = 0.0;
        inst->flow[i] = 0.0;
    }
}

void closeFluidInstance(FluidInstance *inst) noexcept {
    if (!inst) return;
    // The frames' thread ends before the streams it writes are closed.
    delete inst->frameWriter;
    inst->frameWriter = nullptr;
    closeStream(inst->velocityOut);
    closeStream(inst->surfaceStream);
    abandonOutput(inst->velocityPending);
    abandonOutput(inst->surfacePending);
    releaseBuffers(inst);
}

void copyFluidInstance(const FluidInstance *from, FluidInstance *to) noexcept {
    if (!from || !to || from == to) return;
    closeFluidInstance(to);
    *to = *from;
    // The copy owns nothing of the source's: no streams, fresh flat buffers.
    to->velocityOut = nullptr;
    to->surfaceStream = nullptr;
    to->velocityPending = to->surfacePending = nullptr;
    to->frameWriter = nullptr;
    to->bufferBlock = nullptr;
    to->bufferBytes = 0;
    to->bufferNodes = 0;
    to->pressure = to->height = to->flowPrev = to->flow = to->riseRate = nullptr;
    to->linkScratch = nullptr;
    to->linkScratchStride = 0;
    to->linkScratchRings = 0;
    to->stepPool = nullptr;
    allocateBuffers(to);
}

void reportStatus(const FluidInstance *inst, CacheFile file, CacheStatus status) noexcept {
    if (inst->hooks.report) inst->hooks.report(inst->hooks.context, file, status);
}
