#pragma once

#include "abi/host_api.h"
#include "fluid/fluid_instance.h"

// Handed as user data to the three buttons of "Fluid Parameters"; lives
// while that panel is open.
struct FluidPanelContext {
    FluidInstance *instance;
    HostItemID item; // the object the instance displaces
    const HostPanelServices *services;
    HostControl *minX, *maxX, *minZ, *maxZ;
    HostControl *gridX, *gridZ;
    HostControl *prefix, *strength, *threshold;
    HostControl *firstFrame, *lastFrame;
    HostControl *precalcSurface, *recordVelocities;
};

// Shows "Fluid Parameters"; 0 once shown, 2 without "LWPanelServices".
int fluidOptions(HostGlobalFunc global, FluidInstance *inst, HostItemID item) noexcept;

// Sizes the panel and centres it on the screen.
void centrePanel(const HostPanelServices *services, HostPanel panel, int width, int height) noexcept;

// Event handlers of the "Advanced Parameters" and "Auto Configuration"
// buttons; user data is the FluidPanelContext.
void advancedPanelHandler(HostControl *button, void *context) noexcept;
void autoConfigHandler(HostControl *button, void *context) noexcept;

// The fixed text before the version on the panel's info line, 50 characters.
extern const char kFluidBanner[];
