#include "fluid/velocity_out.h"

#include "cache/velocity_file.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int openVelocityOutput(FluidInstance *inst, const char *path) {
    if (inst->velocityOut) std::fclose(inst->velocityOut);
    inst->velocityOut = nullptr;
    const FieldName name(inst->VelocityFilename);
    inst->velocityOut = std::fopen(path ? path : name.text, "wb");
    if (!inst->velocityOut) {
        reportStatus(inst, CacheFile::Velocity, CacheStatus::CannotOpen);
        return -1;
    }
    cache::VelocityHeader h;
    h.cellDX = inst->cellDX;
    h.cellDZ = inst->cellDZ;
    h.firstFrame = inst->FirstFrame;
    h.lastFrame = inst->LastFrame;
    cache::writeVelocityHeader(inst->velocityOut, h);
    return 0;
}

void writeVelocityEvents(FluidInstance *inst) {
    if (!inst->velocityOut) return;
    for (int j = 0; j <= inst->nodesZ - 2; ++j)
        for (int i = 0; i <= inst->nodesX - 2; ++i) writeCellEvent(inst, j, i);
    std::fflush(inst->velocityOut);
}

namespace {

// What an event is made of, read from the instance once: the event bytes
// stored while a frame's events are encoded could alias the instance.
struct Cells {
    explicit Cells(const FluidInstance *inst)
        : rise(inst->riseRate), flow(inst->flow), nx(std::size_t(inst->nodesX)), threshold(inst->Threshold),
          cellDX(inst->cellDX), cellDZ(inst->cellDZ), minX(inst->MinX), minZ(inst->MinZ), frame(inst->frame) {}
    const double *rise;
    const double *flow;
    std::size_t nx;
    double threshold, cellDX, cellDZ, minX, minZ;
    int frame;
};

// Point (i, j)'s event, when its mean rise rate reaches Threshold: the one
// expression both ways of writing the events share.
bool cellEvent(const Cells &c, int j, int i, cache::VelocityEvent &e) {
    const std::size_t nx = c.nx;
    const std::size_t n = std::size_t(j) * nx + std::size_t(i);
    const double *rise = c.rise;
    const double *flow = c.flow;
    const double r = (rise[n] + rise[n + nx] + rise[n + 1] + rise[n + nx + 1]) * 0.25;
    if (!(r >= c.threshold)) return false; // a rate that is not a number never splashes

    const double area = c.cellDZ * c.cellDX;
    e.frame = c.frame;
    e.position[0] = i * c.cellDX + c.minX;
    e.position[1] = 0.0;
    e.position[2] = j * c.cellDZ + c.minZ;
    e.velocity[0] = (flow[4 * (n + nx) + 1] + flow[4 * n + 1]) * 0.5 / area;
    e.velocity[1] = r;
    e.velocity[2] = (flow[4 * (n + nx) + 3] + flow[4 * (n + nx + 1) + 3]) * (-0.5) / area;
    return true;
}

} // namespace

void writeCellEvent(FluidInstance *inst, int j, int i) {
    if (!inst->velocityOut || !hasBuffers(inst)) return;
    if (i < 0 || j < 0 || i > inst->nodesX - 2 || j > inst->nodesZ - 2) return;
    cache::VelocityEvent e;
    if (cellEvent(Cells(inst), j, i, e)) cache::writeVelocityEvent(inst->velocityOut, e);
}

void encodeVelocityEvents(const FluidInstance *inst, std::vector<unsigned char> &out) {
    out.clear();
    if (!hasBuffers(inst)) return;
    const Cells cells(inst);
    const int lastRow = inst->nodesZ - 2, lastColumn = inst->nodesX - 2;
    cache::VelocityEvent e;
    auto cell = [&](int j, int i) {
        if (!cellEvent(cells, j, i, e)) return;
        const std::size_t at = out.size();
        out.resize(at + cache::kVelocityEventBytes);
        cache::encodeVelocityEvent(e, out.data() + at);
    };
    for (int j = 0; j <= lastRow; ++j) {
        int i = 0;
#if defined(__SSE2__)
        // Few cells splash: four at a time are first tested with their mean
        // rise rates formed as cellEvent forms each, so it sees only those
        // that may.
        const double *r0 = cells.rise + std::size_t(j) * cells.nx, *r1 = r0 + cells.nx;
        const __m128d threshold = _mm_set1_pd(cells.threshold), quarter = _mm_set1_pd(0.25);
        auto mean = [&](int k) {
            return _mm_mul_pd(
                _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(r0 + k), _mm_loadu_pd(r1 + k)), _mm_loadu_pd(r0 + k + 1)),
                           _mm_loadu_pd(r1 + k + 1)),
                quarter);
        };
        for (; i + 4 <= lastColumn + 1; i += 4) {
            const __m128d reached = _mm_or_pd(_mm_cmpge_pd(mean(i), threshold), _mm_cmpge_pd(mean(i + 2), threshold));
            if (!_mm_movemask_pd(reached)) continue;
            for (int k = i; k < i + 4; ++k) cell(j, k);
        }
#endif
        for (; i <= lastColumn; ++i) cell(j, i);
    }
}
