#pragma once

#include "abi/host_api.h"
#include "splash/splash_instance.h"

struct SplashPanelContext {
    SplashInstance *instance;
    HostItemID item; // the object the instance displaces
    const HostPanelServices *services;
    HostControl *particlesControl;
};

// Shows "Splash Parameters"; 0 once shown, 2 without "LWPanelServices".
int splashOptions(HostGlobalFunc global, SplashInstance *inst, HostItemID item) noexcept;
