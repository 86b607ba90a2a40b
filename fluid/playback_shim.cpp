// TEMPORARY: stands in for the surface file routines until precalc/
// provides them; remove this file then.
#include "precalc/surface_file.h"

int openSurfaceOutput(FluidInstance *) { return -1; }
void writeSurfaceRecord(FluidInstance *) {}
void openSurfaceInput(FluidInstance *inst) { inst->nextStoredFrame = -1; }
void readSurfaceRecord(FluidInstance *inst) { inst->nextStoredFrame = -1; }
