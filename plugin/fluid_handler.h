// The fluid handler's callbacks: small trampolines from the host's calls to
// the simulation (fluid/), with the effectors gathered from the host's items
// and file failures shown as the host's message boxes.
#pragma once

#include "abi/host_api.h"
#include "plugin/records.h"

extern "C" {
void *fluidCreate(const char **error, HostItemID item) noexcept;
void fluidDestroy(void *inst) noexcept;
const char *fluidCopy(void *from, void *to) noexcept;
const char *fluidNewTime(void *inst, void *unused, int frame, double time) noexcept;
void fluidEvaluate(void *inst, DisplacedPoint *point) noexcept;
const HostItemID *fluidUsedItems(void *inst) noexcept;
}

// Fills the instance's effector table from the scene's items at the
// instance's `time`. Without an item service there are no effectors.
void gatherEffectors(FluidInstance *inst) noexcept;

// The hooks every fluid instance the host creates gets.
FluidHooks fluidHostHooks() noexcept;
