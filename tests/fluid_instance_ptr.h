// An owning pointer to a fluid instance made by the linked code, for tests
// that work on the instance directly rather than through the module file.
#pragma once

#include <memory>

#include "fluid/fluid_instance.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

struct FluidInstanceDeleter {
    void operator()(FluidInstance *p) const { fluidDestroy(p); }
};
using InstancePtr = std::unique_ptr<FluidInstance, FluidInstanceDeleter>;

inline InstancePtr newInstance(HostItemID item = nullptr) {
    const char *error = nullptr;
    return InstancePtr(static_cast<FluidInstance *>(fluidCreate(&error, item)));
}
