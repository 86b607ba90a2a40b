// The "Precalculate" button: simulates frames 0 .. LastFrame - 1 from time
// 0 at a fixed step and writes the surface and velocity files from
// FirstFrame on, with a status panel that can abort the run.
#pragma once

#include "abi/host_api.h"
#include "fluid/precalc.h"

// What the button does once its controls are read and the velocity file is
// open (beginPrecalculation or resumePrecalculation): the run under the
// status panel, then the outcome's box. For a driver that takes a run up
// again or keeps checkpoints: `start` as precalculate has it, frameDone
// (may be null) after each frame's records.
PrecalcOutcome precalculateWithStatus(FluidInstance *inst, const HostPanelServices *svc, bool writeSurface,
                                      bool writeVelocities, const PrecalcStart *start,
                                      void (*frameDone)(void *context, int f), void *context) noexcept;

// Event handler; user data is the FluidPanelContext.
void runPrecalculation(HostControl *button, void *context) noexcept;
