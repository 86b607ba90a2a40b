#pragma once

#include "abi/host_api.h"

extern "C" {
int moduleStartup(void) noexcept;
void moduleShutdown(void) noexcept;
int activateFluidHandler(int version, HostGlobalFunc global, void *local, void *serverData) noexcept;
int activateFluidInterface(int version, HostGlobalFunc global, void *local, void *serverData) noexcept;
int activateSplashHandler(int version, HostGlobalFunc global, void *local, void *serverData) noexcept;
int activateSplashInterface(int version, HostGlobalFunc global, void *local, void *serverData) noexcept;
const char *fluidDescription(void *inst) noexcept;
const char *splashDescription(void *inst) noexcept;
// Returns 0. Also the splash handler's used-items callback, where that 0
// is read as a null list; it is pointer-sized so that both readings hold.
intptr_t handlerFlags(void *inst) noexcept;
}
