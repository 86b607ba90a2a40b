// The "Precalculate" button: simulates frames 0 .. LastFrame - 1 from time
// 0 at a fixed step and writes the surface and velocity files from
// FirstFrame on, with a status panel that can abort the run.
#pragma once

#include "abi/host_api.h"

// Event handler; user data is the FluidPanelContext.
void runPrecalculation(HostControl *button, void *context) noexcept;
