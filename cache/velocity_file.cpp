#include "cache/velocity_file.h"

#include <cstdint>
#include <cstdio>

#include "plugin/host_services.h"
#include "cache/byte_order.h"
#include "cache/field_name.h"

namespace {

constexpr std::int32_t kVelocityVersion = 30;

} // namespace

int openVelocityOutput(FluidInstance *inst) {
    if (inst->velocityOut) std::fclose(inst->velocityOut);
    inst->velocityOut = nullptr;
    const FieldName name(inst->VelocityFilename);
    inst->velocityOut = std::fopen(name.text, "wb");
    if (!inst->velocityOut) {
        showError(fluidHost, "Ondara: Error opening velocity file");
        return -1;
    }
    unsigned char header[28];
    bytes::putInt32(header + 0, kVelocityVersion);
    bytes::putDouble(header + 4, inst->cellDX);
    bytes::putDouble(header + 12, inst->cellDZ);
    bytes::putInt32(header + 20, inst->FirstFrame);
    bytes::putInt32(header + 24, inst->LastFrame);
    // A failed write leaves the stream's error indicator set; the run looks
    // at it when it closes the file.
    std::fwrite(header, 1, sizeof header, inst->velocityOut);
    return 0;
}

void writeVelocityEvents(FluidInstance *inst) {
    if (!inst->velocityOut) return;
    for (int j = 0; j <= inst->nodesZ - 2; ++j)
        for (int i = 0; i <= inst->nodesX - 2; ++i) writeCellEvent(inst, j, i);
    std::fflush(inst->velocityOut);
}

void writeCellEvent(FluidInstance *inst, int j, int i) {
    if (!inst->velocityOut || !hasBuffers(inst)) return;
    if (i < 0 || j < 0 || i > inst->nodesX - 2 || j > inst->nodesZ - 2) return;

    const std::size_t nx = std::size_t(inst->nodesX);
    const std::size_t n = std::size_t(j) * nx + std::size_t(i);
    const double *rise = inst->riseRate;
    const double *flow = inst->flow;
    const double r = (rise[n] + rise[n + nx] + rise[n + 1] + rise[n + nx + 1]) * 0.25;
    if (!(r >= inst->Threshold)) return; // a rate that is not a number never splashes

    const double area = inst->cellDZ * inst->cellDX;
    const double vx = (flow[4 * (n + nx) + 1] + flow[4 * n + 1]) * 0.5 / area;
    const double vz = (flow[4 * (n + nx) + 3] + flow[4 * (n + nx + 1) + 3]) * (-0.5) / area;

    unsigned char rec[52];
    bytes::putInt32(rec + 0, inst->frame);
    bytes::putDouble(rec + 4, i * inst->cellDX + inst->MinX);
    bytes::putDouble(rec + 12, 0.0);
    bytes::putDouble(rec + 20, j * inst->cellDZ + inst->MinZ);
    bytes::putDouble(rec + 28, vx);
    bytes::putDouble(rec + 36, r);
    bytes::putDouble(rec + 44, vz);
    std::fwrite(rec, 1, sizeof rec, inst->velocityOut);
}
