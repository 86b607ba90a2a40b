// PLACEHOLDER: replaced by the panels work.
#include "panels/fluid_panel.h"

int fluidOptions(HostGlobalFunc global, FluidInstance *) noexcept {
    if (!global || !global("LWPanelServices", 0)) return 2;
    return 0;
}
void centrePanel(const HostPanelServices *, HostPanel, int, int) noexcept {}
