// PLACEHOLDER: replaced by the settings work.
#include "settings/fluid_block.h"

// Loading takes no lines from the reader: it runs computeGrid, then allocateBuffers, on the
// instance as it stands; saving and both block functions do nothing.
extern "C" const char *fluidLoad(void *inst, const LineReader *) noexcept {
    computeGrid(static_cast<FluidInstance *>(inst));
    allocateBuffers(static_cast<FluidInstance *>(inst));
    return nullptr;
}
extern "C" const char *fluidSave(void *, const LineWriter *) noexcept { return nullptr; }
void writeFluidBlock(const FluidInstance *, const LineWriter *) noexcept {}
void readFluidBlock(FluidInstance *, const LineReader *) noexcept {}
