// The fluid settings block, one input line per read-line. Whatever the
// lines hold, the instance's text fields stay terminated, its buffers match
// its grid (or it has none), a save reads back to the same save, and the
// loaded instance can be copied, advanced, evaluated and destroyed.
#include <climits>
#include <cstring>

#include "fluid/frame.h"
#include "fuzz/fuzz_support.h"
#include "plugin/settings/fluid_block.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

namespace {

FluidInstance *create() {
    const char *error = nullptr;
    auto *inst = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
    FUZZ_CHECK(inst != nullptr && error == nullptr);
    return inst;
}

void checkInstance(const FluidInstance *inst) {
    FUZZ_CHECK(std::memchr(inst->Prefix, 0, kTextField) != nullptr);
    FUZZ_CHECK(std::memchr(inst->VelocityFilename, 0, kTextField) != nullptr);
    FUZZ_CHECK(std::memchr(inst->SurfaceFilename, 0, kTextField) != nullptr);
    const std::size_t nodes = gridNodeCount(inst);
    FUZZ_CHECK(nodes <= std::size_t(kMaxNodes));
    // Buffers exactly when the grid can be sized (barring a failed allocation).
    if (hasBuffers(inst)) FUZZ_CHECK(inst->bufferNodes == nodes);
    if (nodes == 0) FUZZ_CHECK(!hasBuffers(inst));
}

// Two frames from FirstFrame on, then every point of a few rows: bounded, so
// that a block asking for a huge grid or many steps does not stall the run.
void drive(FluidInstance *inst) {
    if (!hasBuffers(inst) || inst->bufferNodes > 4096) return;
    if (inst->StepsPerFrame > 20 || inst->FirstFrame > INT_MAX - 2) return;
    inst->Flags &= ~kFlagPlayback; // the input's file names are not ours to open
    for (int f = inst->FirstFrame; f < inst->FirstFrame + 2; ++f) {
        fluidNewTime(inst, nullptr, f, f / 30.0);
        for (int j = -1; j <= inst->GridZ && j < 4; ++j)
            for (int i = -1; i <= inst->GridX; ++i) {
                DisplacedPoint pt{};
                pt.source[0] = inst->MinX + i * inst->cellDX;
                pt.source[2] = inst->MinZ + j * inst->cellDZ;
                fluidEvaluate(inst, &pt);
            }
    }
    fluidUsedItems(inst);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::quietHost();
    fuzz::Lines in(data, size);
    // Grids near the node limit cost a second or more each to allocate and
    // clear; the sizing tests cover them, the fuzzer keeps to the rest.
    {
        FluidInstance probe;
        probe.GridX = in.intAt(5, probe.GridX);
        probe.GridZ = in.intAt(6, probe.GridZ);
        if (gridNodeCount(&probe) > (std::size_t(1) << 16)) return -1;
    }
    FluidInstance *inst = create();
    FUZZ_CHECK(fluidLoad(inst, in.reader()) == nullptr);
    const int reads = in.reads();
    FUZZ_CHECK(reads == 1 || reads == 23 || reads == 24 || reads == 25);
    checkInstance(inst);

    fuzz::Writer first;
    FUZZ_CHECK(fluidSave(inst, first.writer()) == nullptr);
    FUZZ_CHECK(first.lines().size() == 25);

    // What was saved reads back to the same settings.
    FluidInstance *again = create();
    const std::string text = first.text();
    fuzz::Lines back(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    readFluidBlock(again, back.reader());
    FUZZ_CHECK(back.reads() == 25);
    fuzz::Writer second;
    writeFluidBlock(again, second.writer());
    FUZZ_CHECK(first.lines() == second.lines());

    FUZZ_CHECK(fluidCopy(inst, again) == nullptr);
    checkInstance(again);
    drive(again);
    drive(inst);
    fluidDestroy(inst);
    fluidDestroy(again);
    return 0;
}
