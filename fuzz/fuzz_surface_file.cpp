// The surface file as playback reads it. The first input byte picks the
// instance's grid (some without buffers); the rest is the file. Each open
// and record read is checked against the file's bytes: a bad header leaves
// no stream and the frame range as it was, each whole record comes out with
// its frame and values, and the end (or a record cut short) keeps the last
// whole record in place. Playback through new-time and evaluate then runs on
// the same file.
#include <climits>
#include <cstring>
#include <vector>

#include "fluid/frame.h"
#include "fuzz/fuzz_support.h"
#include "cache/surface_file.h"
#include "plugin/fluid_handler.h"
#include "fluid/surface_io.h"
#include "abi/host_api.h"

namespace {

struct Grid {
    int x, z;
};
// Small and lopsided grids, and some that get no buffers at all.
constexpr Grid kGrids[] = {{4, 4},  {2, 2}, {3, 5}, {5, 3},  {16, 16},     {2, 40},
                           {33, 2}, {1, 4}, {0, 0}, {-3, 7}, {4097, 4097}, {7, 1}};

bool sameBits(const double *a, const double *b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::quietHost();
    const Grid grid = kGrids[data[0] % (sizeof kGrids / sizeof kGrids[0])];
    const std::uint8_t *bytes = data + 1;
    const std::size_t len = size - 1;
    const std::string &file = fuzz::scratchFile("in.fsf");
    fuzz::writeFile(file, bytes, len);

    const char *error = nullptr;
    auto *inst = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
    FUZZ_CHECK(inst != nullptr);
    inst->GridX = grid.x;
    inst->GridZ = grid.z;
    computeGrid(inst);
    allocateBuffers(inst);
    std::strcpy(inst->SurfaceFilename, file.c_str());
    const int firstFrame = inst->FirstFrame, lastFrame = inst->LastFrame;

    const bool opens = len >= 20 && fuzz::int32At(bytes) == 10 && fuzz::int32At(bytes + 4) == grid.x &&
                       fuzz::int32At(bytes + 8) == grid.z;
    openSurfaceInput(inst);
    FUZZ_CHECK((inst->surfaceStream != nullptr) == opens);
    if (!opens) {
        FUZZ_CHECK(inst->nextStoredFrame == -1);
        FUZZ_CHECK(inst->FirstFrame == firstFrame && inst->LastFrame == lastFrame);
    } else {
        FUZZ_CHECK(inst->FirstFrame == fuzz::int32At(bytes + 12));
        FUZZ_CHECK(inst->LastFrame == fuzz::int32At(bytes + 16));
    }

    // Whole records only, and only into buffers that exist.
    const std::size_t values = hasBuffers(inst) ? std::size_t(grid.x) * std::size_t(grid.z) : 0;
    const std::size_t record = 4 + 8 * values;
    const std::size_t records = opens && values ? (len - 20) / record : 0;
    std::vector<double> expect(values);
    for (std::size_t k = 0; k < records; ++k) {
        const std::uint8_t *r = bytes + 20 + k * record;
        readSurfaceRecord(inst);
        FUZZ_CHECK(inst->nextStoredFrame == fuzz::int32At(r));
        for (std::size_t v = 0; v < values; ++v) expect[v] = fuzz::doubleAt(r + 4 + 8 * v);
        FUZZ_CHECK(sameBits(expect.data(), inst->height, values));
    }
    std::vector<double> kept(inst->height, inst->height + (hasBuffers(inst) ? inst->bufferNodes : 0));
    for (int k = 0; k < 2; ++k) {
        readSurfaceRecord(inst);
        FUZZ_CHECK(inst->nextStoredFrame == -1);
    }
    FUZZ_CHECK(sameBits(kept.data(), inst->height, kept.size()));

    // Playback as the host drives it: forwards, back to the start, beyond.
    if (hasBuffers(inst) && inst->bufferNodes <= 4096) {
        inst->Flags = kFlagPlayback;
        const int frames[] = {0, 1, 3, 2, inst->FirstFrame, inst->LastFrame, 0, INT_MAX};
        for (int f : frames) {
            fluidNewTime(inst, nullptr, f, f / 30.0);
            for (int j = -1; j <= inst->GridZ; ++j)
                for (int i = -1; i <= inst->GridX; ++i) {
                    DisplacedPoint pt{};
                    pt.source[0] = inst->MinX + i * inst->cellDX;
                    pt.source[2] = inst->MinZ + j * inst->cellDZ;
                    fluidEvaluate(inst, &pt);
                }
        }
    }
    // A copy starts without a stream; destroy closes the original's.
    void *copy = fluidCreate(&error, nullptr);
    fluidCopy(inst, copy);
    FUZZ_CHECK(static_cast<FluidInstance *>(copy)->surfaceStream == nullptr);
    fluidDestroy(copy);
    fluidDestroy(inst);
    return 0;
}
