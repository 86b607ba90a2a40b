#pragma once

#include "fluid/fluid_instance.h"
#include "module/host_api.h"

// Handed as user data to the three buttons of "Fluid Parameters".
struct FluidPanelContext {
    FluidInstance *instance;
    const HostPanelServices *services;
    HostControl *minX, *maxX, *minZ, *maxZ;
    HostControl *gridX, *gridZ;
    HostControl *prefix, *strength, *threshold;
    HostControl *firstFrame, *lastFrame;
    HostControl *precalcSurface, *recordVelocities;
};

// Shows "Fluid Parameters"; 0 once shown, 2 without "LWPanelServices".
int fluidOptions(HostGlobalFunc global, FluidInstance *inst) noexcept;

// Sizes the panel and centres it on the screen.
void centrePanel(const HostPanelServices *services, HostPanel panel, int width, int height) noexcept;
