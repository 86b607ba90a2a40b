// TEMPORARY: stands in for the surface file routines until precalc/
// provides them; weak, so that the real ones win as soon as they exist.
// Remove this file then.
#include "precalc/surface_file.h"

__attribute__((weak)) int openSurfaceOutput(FluidInstance *) { return -1; }
__attribute__((weak)) void writeSurfaceRecord(FluidInstance *) {}
__attribute__((weak)) void openSurfaceInput(FluidInstance *inst) { inst->nextStoredFrame = -1; }
__attribute__((weak)) void readSurfaceRecord(FluidInstance *inst) { inst->nextStoredFrame = -1; }
