#include "fluid/surface_io.h"

#include "cache/byte_order.h"
#include "cache/surface_file.h"
#include "fluid/solver.h"

namespace {

void closeSurface(FluidInstance *inst) {
    if (inst->surfaceStream) std::fclose(inst->surfaceStream);
    inst->surfaceStream = nullptr;
}

void failInput(FluidInstance *inst, CacheStatus status) {
    reportStatus(inst, CacheFile::Surface, status);
    closeSurface(inst);
    inst->nextStoredFrame = -1;
}

} // namespace

int openSurfaceOutput(FluidInstance *inst, const char *path) {
    closeSurface(inst);
    const FieldName name(inst->SurfaceFilename);
    inst->surfaceStream = std::fopen(path ? path : name.text, "wb");
    if (!inst->surfaceStream) {
        reportStatus(inst, CacheFile::Surface, CacheStatus::CannotOpen);
        return -1;
    }
    cache::SurfaceHeader h;
    h.gridX = inst->GridX;
    h.gridZ = inst->GridZ;
    h.firstFrame = inst->FirstFrame;
    h.lastFrame = inst->LastFrame;
    cache::writeSurfaceHeader(inst->surfaceStream, h);
    return 0;
}

namespace {

// The displaced height of every point of the current frame, in file order:
// the one expression both ways of writing a record share.
// The settings are read once: put may store bytes, which could alias them.
template <class Put> void surfaceValues(const FluidInstance *inst, Put &&put) {
    const int nodesX = inst->nodesX, nodesZ = inst->nodesZ, gridX = inst->GridX, gridZ = inst->GridZ;
    const double waveScale = inst->WaveScale;
    const double *h = inst->height;
    const bool border = inst->Edge > kEdgeThreshold;
    for (int j = 0; j < gridZ; ++j) {
        for (int i = 0; i < gridX; ++i) {
            double v = 0.0;
            if (!border || (i != 0 && i < nodesX - 2 && j != 0 && j < nodesZ - 2)) {
                const std::size_t n = std::size_t(j) * std::size_t(nodesX) + std::size_t(i);
                v = (h[n + 1] + h[n + nodesX + 1] + h[n] + h[n + nodesX]) * waveScale * 0.25;
            }
            put(v);
        }
    }
}

} // namespace

void writeSurfaceRecord(FluidInstance *inst) {
    std::FILE *f = inst->surfaceStream;
    if (!f) return;
    // Without buffers for its grid the instance has no surface to write.
    if (!hasBuffers(inst)) return;

    cache::SurfaceRecordWriter out(f, inst->frame);
    surfaceValues(inst, [&](double v) { out.put(v); });
    out.finish();
}

void encodeSurfaceRecord(const FluidInstance *inst, std::vector<unsigned char> &out) {
    if (!hasBuffers(inst)) {
        out.clear();
        return;
    }
    // Every byte is overwritten: the same size again is not cleared first.
    const std::size_t size = std::size_t(cache::surfaceRecordBytes(inst->GridX, inst->GridZ));
    if (out.size() != size) out.resize(size);
    unsigned char *p = out.data();
    bytes::putInt32(p, inst->frame);
    p += 4;
    surfaceValues(inst, [&](double v) {
        bytes::putDouble(p, v);
        p += 8;
    });
}

void openSurfaceInput(FluidInstance *inst) {
    closeSurface(inst);
    const FieldName name(inst->SurfaceFilename);
    inst->surfaceStream = std::fopen(name.text, "rb");
    if (!inst->surfaceStream) {
        reportStatus(inst, CacheFile::Surface, CacheStatus::CannotOpen);
        inst->nextStoredFrame = -1;
        return;
    }
    cache::SurfaceHeader h;
    const CacheStatus status = cache::readSurfaceHeader(inst->surfaceStream, inst->GridX, inst->GridZ, &h);
    if (status != CacheStatus::Ok) return failInput(inst, status);
    inst->FirstFrame = h.firstFrame;
    inst->LastFrame = h.lastFrame;
}

void readSurfaceRecord(FluidInstance *inst) {
    std::FILE *f = inst->surfaceStream;
    // A record has GridX * GridZ values, which always fit the node buffer
    // of the grid the instance has buffers for.
    if (!f || !hasBuffers(inst)) {
        inst->nextStoredFrame = -1;
        return;
    }
    const std::size_t count = std::size_t(inst->GridX) * std::size_t(inst->GridZ);
    std::int32_t frame = 0;
    // A record cut short is the end of the file: height keeps the last
    // whole record, which playback goes on showing.
    if (!cache::readSurfaceRecord(f, count, &frame, inst->height)) {
        inst->nextStoredFrame = -1;
        return;
    }
    inst->nextStoredFrame = frame;
}
