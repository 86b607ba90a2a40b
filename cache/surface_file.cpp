// Surface file: a 20-byte header (version 10, GridX, GridZ, FirstFrame,
// LastFrame as int32), then one record per written frame: the frame number
// (int32) and GridX * GridZ doubles, point (i, j) at 4 + 8 (j GridX + i).
// Everything little-endian, nothing between fields.
#include "cache/surface_file.h"

#include <cstdint>
#include <cstdio>

#include "plugin/host_services.h"
#include "cache/byte_order.h"
#include "cache/field_name.h"

namespace {

constexpr std::int32_t kSurfaceVersion = 10;

// Records go out and come in through a small fixed chunk: no allocation
// per frame, whatever the grid.
constexpr int kChunkValues = 256;

void closeSurface(FluidInstance *inst) {
    if (inst->surfaceStream) std::fclose(inst->surfaceStream);
    inst->surfaceStream = nullptr;
}

void failInput(FluidInstance *inst, const char *first, const char *second = nullptr) {
    showError(fluidHost, first, second);
    closeSurface(inst);
    inst->nextStoredFrame = -1;
}

// Whether the stream still holds `count` bytes from where it stands. When
// it does the position is left where it was; when not, the stream is left
// at its end. A stream that cannot seek is taken on trust.
bool holds(std::FILE *f, long count) {
    if (std::fseek(f, count - 1, SEEK_CUR) != 0) return true;
    if (std::fgetc(f) == EOF) return false;
    return std::fseek(f, -count, SEEK_CUR) == 0;
}

} // namespace

int openSurfaceOutput(FluidInstance *inst) {
    closeSurface(inst);
    const FieldName name(inst->SurfaceFilename);
    inst->surfaceStream = std::fopen(name.text, "wb");
    if (!inst->surfaceStream) {
        showError(fluidHost, "Ondara: Error opening surface file");
        return -1;
    }
    unsigned char header[20];
    bytes::putInt32(header + 0, kSurfaceVersion);
    bytes::putInt32(header + 4, inst->GridX);
    bytes::putInt32(header + 8, inst->GridZ);
    bytes::putInt32(header + 12, inst->FirstFrame);
    bytes::putInt32(header + 16, inst->LastFrame);
    // A failed write leaves the stream's error indicator set; the run looks
    // at it when it closes the file.
    std::fwrite(header, 1, sizeof header, inst->surfaceStream);
    return 0;
}

void writeSurfaceRecord(FluidInstance *inst) {
    std::FILE *f = inst->surfaceStream;
    if (!f) return;
    // Without buffers for its grid the instance has no surface to write.
    if (!hasBuffers(inst)) return;

    unsigned char chunk[8 * kChunkValues];
    bytes::putInt32(chunk, inst->frame);
    std::fwrite(chunk, 1, 4, f);

    const int nodesX = inst->nodesX;
    const double *h = inst->height;
    const bool border = inst->Edge > 0.0001;
    int filled = 0;
    for (int j = 0; j < inst->GridZ; ++j) {
        for (int i = 0; i < inst->GridX; ++i) {
            double v = 0.0;
            if (!border || (i != 0 && i < nodesX - 2 && j != 0 && j < inst->nodesZ - 2)) {
                const std::size_t n = std::size_t(j) * std::size_t(nodesX) + std::size_t(i);
                v = (h[n + 1] + h[n + nodesX + 1] + h[n] + h[n + nodesX]) * inst->WaveScale * 0.25;
            }
            bytes::putDouble(chunk + 8 * filled, v);
            if (++filled == kChunkValues) {
                std::fwrite(chunk, 1, sizeof chunk, f);
                filled = 0;
            }
        }
    }
    if (filled) std::fwrite(chunk, 1, std::size_t(8 * filled), f);
    std::fflush(f);
}

void openSurfaceInput(FluidInstance *inst) {
    closeSurface(inst);
    const FieldName name(inst->SurfaceFilename);
    inst->surfaceStream = std::fopen(name.text, "rb");
    if (!inst->surfaceStream) {
        showError(fluidHost, "Ondara: Error opening surface file");
        inst->nextStoredFrame = -1;
        return;
    }
    unsigned char header[20];
    if (std::fread(header, 1, 4, inst->surfaceStream) != 4)
        return failInput(inst, "Ondara: Error reading version from surface file");
    if (bytes::getInt32(header) != kSurfaceVersion)
        return failInput(inst, "Bad version number in surface file");
    // A header cut short after its version cannot show that the grid
    // matches, so it is refused the same way.
    if (std::fread(header + 4, 1, 16, inst->surfaceStream) != 16 ||
        bytes::getInt32(header + 4) != inst->GridX || bytes::getInt32(header + 8) != inst->GridZ)
        return failInput(inst, "Ondara: grid does not match surface file",
                         "Re-run the precalculations to correc this");
    inst->FirstFrame = bytes::getInt32(header + 12);
    inst->LastFrame = bytes::getInt32(header + 16);
}

void readSurfaceRecord(FluidInstance *inst) {
    std::FILE *f = inst->surfaceStream;
    // A record has GridX * GridZ values, which always fit the node buffer
    // of the grid the instance has buffers for.
    if (!f || !hasBuffers(inst)) {
        inst->nextStoredFrame = -1;
        return;
    }
    unsigned char chunk[8 * kChunkValues];
    if (std::fread(chunk, 1, 4, f) != 4) {
        inst->nextStoredFrame = -1;
        return;
    }
    const std::int32_t frame = bytes::getInt32(chunk);
    const std::size_t count = std::size_t(inst->GridX) * std::size_t(inst->GridZ);
    // A record cut short is the end of the file: height keeps the last
    // whole record, which playback goes on showing.
    if (!holds(f, long(8 * count))) {
        inst->nextStoredFrame = -1;
        return;
    }
    inst->nextStoredFrame = frame;
    double *h = inst->height;
    std::size_t done = 0;
    while (done < count) {
        const std::size_t take = count - done < std::size_t(kChunkValues) ? count - done : kChunkValues;
        if (std::fread(chunk, 1, 8 * take, f) != 8 * take) {
            inst->nextStoredFrame = -1; // the file shrank under us
            return;
        }
        for (std::size_t k = 0; k < take; ++k) h[done + k] = bytes::getDouble(chunk + 8 * k);
        done += take;
    }
}
