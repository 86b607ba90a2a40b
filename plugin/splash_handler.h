// The splash handler's callbacks: trampolines from the host's calls to the
// particles (splash/), with velocity-file failures shown as message boxes.
#pragma once

#include "abi/host_api.h"
#include "plugin/records.h"

extern "C" {
void *splashCreate(const char **error, HostItemID item) noexcept;
void splashDestroy(void *inst) noexcept;
const char *splashCopy(void *from, void *to) noexcept;
const char *splashNewTime(void *inst, void *unused, int frame, double time) noexcept;
void splashEvaluate(void *inst, DisplacedPoint *point) noexcept;
}

// The hooks every splash instance the host creates gets.
SplashHooks splashHostHooks() noexcept;
