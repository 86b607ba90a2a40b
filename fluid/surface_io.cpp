#include "fluid/surface_io.h"

#include <cstring>

#include "cache/byte_order.h"
#include "cache/surface_file.h"
#include "fluid/solver.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct SurfaceShape {
    explicit SurfaceShape(const FluidInstance *inst)
        : h(inst->height), nodesX(inst->nodesX), nodesZ(inst->nodesZ), gridX(inst->GridX), gridZ(inst->GridZ),
          waveScale(inst->WaveScale), border(inst->Edge > kEdgeThreshold) {}
    const double *h;
    int nodesX, nodesZ, gridX, gridZ;
    double waveScale;
    bool border;
};

// Points i0 .. i1 - 1 of row j of the displaced heights, into out: the one
// expression both ways of writing a record share. Two points at a time
// where the processor has SSE2, each point's operations as one at a time.
void surfaceSpan(const SurfaceShape &s, int j, int i0, int i1, double *out) {
    if (s.border && (j == 0 || j >= s.nodesZ - 2)) {
        for (int i = i0; i < i1; ++i) out[i - i0] = 0.0;
        return;
    }
    const double *h = s.h + std::size_t(j) * std::size_t(s.nodesX);
    const double *up = h + s.nodesX;
    const double waveScale = s.waveScale;
    int i = i0;
#if defined(__SSE2__)
    const __m128d ws = _mm_set1_pd(waveScale), quarter = _mm_set1_pd(0.25);
    for (; i + 2 <= i1; i += 2) {
        const __m128d sum =
            _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(h + i + 1), _mm_loadu_pd(up + i + 1)), _mm_loadu_pd(h + i)),
                       _mm_loadu_pd(up + i));
        _mm_storeu_pd(out + (i - i0), _mm_mul_pd(_mm_mul_pd(sum, ws), quarter));
    }
#endif
    for (; i < i1; ++i) out[i - i0] = (h[i + 1] + up[i + 1] + h[i] + up[i]) * waveScale * 0.25;
    if (s.border) {
        if (i0 == 0 && i1 > 0) out[0] = 0.0;
        for (int k = i0 > s.nodesX - 2 ? i0 : s.nodesX - 2; k < i1; ++k) out[k - i0] = 0.0;
    }
}

// The displaced height of every point of the current frame, in file order,
// a span at a time. The settings are read once: put may store bytes, which
// could alias them. (Stored a value at a time, those bytes could alias the
// put's own position too, which then went through memory every value.)
template <class Put> void surfaceValues(const FluidInstance *inst, Put &&put) {
    const SurfaceShape s(inst);
    constexpr int kSpan = 256;
    double span[kSpan];
    for (int j = 0; j < s.gridZ; ++j)
        for (int i0 = 0; i0 < s.gridX; i0 += kSpan) {
            const int i1 = s.gridX - i0 < kSpan ? s.gridX : i0 + kSpan;
            surfaceSpan(s, j, i0, i1, span);
            put(static_cast<const double *>(span), i1 - i0);
        }
}

} // namespace

void writeSurfaceRecord(FluidInstance *inst) {
    std::FILE *f = inst->surfaceStream;
    if (!f) return;
    // Without buffers for its grid the instance has no surface to write.
    if (!hasBuffers(inst)) return;

    cache::SurfaceRecordWriter out(f, inst->frame);
    surfaceValues(inst, [&](const double *v, int n) {
        for (int i = 0; i < n; ++i) out.put(v[i]);
    });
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
    surfaceValues(inst, [&](const double *v, int n) {
        if (bytes::kLittleEndian) {
            std::memcpy(p, v, 8 * std::size_t(n));
        } else {
            for (int i = 0; i < n; ++i) bytes::putDouble(p + 8 * i, v[i]);
        }
        p += 8 * std::size_t(n);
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
