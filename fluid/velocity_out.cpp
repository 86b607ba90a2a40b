#include "fluid/velocity_out.h"

#include "cache/velocity_file.h"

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

// Point (i, j)'s event, when its mean rise rate reaches Threshold: the one
// expression both ways of writing the events share.
bool cellEvent(const FluidInstance *inst, int j, int i, cache::VelocityEvent &e) {
    const std::size_t nx = std::size_t(inst->nodesX);
    const std::size_t n = std::size_t(j) * nx + std::size_t(i);
    const double *rise = inst->riseRate;
    const double *flow = inst->flow;
    const double r = (rise[n] + rise[n + nx] + rise[n + 1] + rise[n + nx + 1]) * 0.25;
    if (!(r >= inst->Threshold)) return false; // a rate that is not a number never splashes

    const double area = inst->cellDZ * inst->cellDX;
    e.frame = inst->frame;
    e.position[0] = i * inst->cellDX + inst->MinX;
    e.position[1] = 0.0;
    e.position[2] = j * inst->cellDZ + inst->MinZ;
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
    if (cellEvent(inst, j, i, e)) cache::writeVelocityEvent(inst->velocityOut, e);
}

void encodeVelocityEvents(const FluidInstance *inst, std::vector<unsigned char> &out) {
    out.clear();
    if (!hasBuffers(inst)) return;
    cache::VelocityEvent e;
    for (int j = 0; j <= inst->nodesZ - 2; ++j)
        for (int i = 0; i <= inst->nodesX - 2; ++i)
            if (cellEvent(inst, j, i, e)) {
                const std::size_t at = out.size();
                out.resize(at + cache::kVelocityEventBytes);
                cache::encodeVelocityEvent(e, out.data() + at);
            }
}
