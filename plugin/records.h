// The records the host holds for the module's instances: the simulation or
// the particles, and the item they displace. The simulation comes first and
// both are standard-layout, so a pointer to a record is a pointer to its
// FluidInstance or SplashInstance, and the pure code never sees the item.
#pragma once

#include <type_traits>

#include "abi/host_api.h"
#include "fluid/fluid_instance.h"
#include "splash/splash_instance.h"

struct FluidRecord {
    FluidInstance fluid;
    HostItemID itemId = nullptr; // the object the instance displaces, as create was given it
};

struct SplashRecord {
    SplashInstance splash;
    HostItemID itemId = nullptr;
};

static_assert(std::is_standard_layout_v<FluidRecord> && std::is_standard_layout_v<FluidInstance>);
static_assert(std::is_standard_layout_v<SplashRecord> && std::is_standard_layout_v<SplashInstance>);

// The record behind an instance pointer the host hands back.
inline FluidRecord *fluidRecord(void *inst) { return static_cast<FluidRecord *>(inst); }
inline SplashRecord *splashRecord(void *inst) { return static_cast<SplashRecord *>(inst); }
