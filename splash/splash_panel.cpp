// PLACEHOLDER: replaced by the splash work.
#include "splash/splash_panel.h"

int splashOptions(HostGlobalFunc global, SplashInstance *) noexcept {
    if (!global || !global("LWPanelServices", 0)) return 2;
    return 0;
}
