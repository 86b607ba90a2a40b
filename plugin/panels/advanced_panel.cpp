// "Advanced Fluid Parameters": the solver settings the main panel does not
// show. Its OK writes them at once, so a later Cancel of the main panel
// keeps them.
#include "plugin/panels/field_controls.h"
#include "plugin/panels/fluid_panel.h"

namespace {

PanelValues values; // this handler's own records

} // namespace

void advancedPanelHandler(HostControl *, void *context) noexcept {
    auto *ctx = static_cast<FluidPanelContext *>(context);
    if (!ctx || !ctx->instance || !ctx->services || !ctx->services->create) return;
    FluidInstance *inst = ctx->instance;
    const HostPanelServices *svc = ctx->services;

    HostPanel p = svc->create("Advanced Fluid Parameters", svc);
    if (!p) return;
    centrePanel(svc, p, 260, 250);

    using namespace panel;
    // In the order the panel shows them.
    static const char *const kKeys[] = {"Damping",     "Edge",          "EdgeDamping", "Rho",
                                        "AirPressure", "StepsPerFrame", "MaxStep"};
    constexpr int kCount = int(sizeof kKeys / sizeof kKeys[0]);
    HostControl *controls[kCount];
    for (int k = 0; k < kCount; ++k) controls[k] = addFieldControl(svc, p, fluidField(kKeys[k]));
    for (int k = 0; k < kCount; ++k) showField(values, controls[k], inst, fluidField(kKeys[k]));

    if (svc->open && svc->open(p, PANEL_BLOCKING)) {
        for (int k = 0; k < kCount; ++k) takeField(values, controls[k], inst, fluidField(kKeys[k]));
    }
    if (svc->destroy) svc->destroy(p);
}
