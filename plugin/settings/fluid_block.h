/*
 * Declares the fluid block's C-linkage save and load entries, which accept a null instance, and
 * the functions doing their work.
 */
#pragma once

#include "abi/host_api.h"
#include "fluid/fluid_instance.h"

extern "C" {
const char *fluidLoad(void *inst, const LineReader *reader) noexcept;
const char *fluidSave(void *inst, const LineWriter *writer) noexcept;
}

void writeFluidBlock(const FluidInstance *inst, const LineWriter *writer) noexcept;
void readFluidBlock(FluidInstance *inst, const LineReader *reader) noexcept;
