#pragma once

#include "abi/host_api.h"
#include "splash/splash_instance.h"

struct SplashPanelContext {
    SplashInstance *instance;
    const HostPanelServices *services;
    HostControl *particlesControl;
};

// Shows "Splash Parameters"; 0 once shown, 2 without "LWPanelServices".
int splashOptions(HostGlobalFunc global, SplashInstance *inst) noexcept;
