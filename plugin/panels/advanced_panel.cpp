// "Advanced Fluid Parameters": the solver settings the main panel does not
// show. Its OK writes them at once, so a later Cancel of the main panel
// keeps them.
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/panel_values.h"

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
    HostControl *damping = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Damping (0=none, 1=normal): ");
    HostControl *edge = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Damping edge width: ");
    HostControl *edgeDamping = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Edge damping: ");
    HostControl *rho = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Fluid Density: ");
    HostControl *air = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Air Pressure: ");
    HostControl *steps = addControl(svc, p, "NumControl", CONTROL_DESC_INT, 0, "Steps Per Frame: ");
    HostControl *maxStep = addControl(svc, p, "FloatControl", CONTROL_DESC_FLOAT, 0, "Maximum allowable time step: ");

    setFloat(values, damping, inst->Damping);
    setFloat(values, edge, inst->Edge);
    setFloat(values, edgeDamping, inst->EdgeDamping);
    setFloat(values, rho, inst->Rho);
    setFloat(values, air, inst->AirPressure);
    setInt(values, steps, CTL_VALUE, inst->StepsPerFrame);
    setFloat(values, maxStep, inst->MaxStep);

    if (svc->open && svc->open(p, PANEL_BLOCKING)) {
        getFloat(values, damping, &inst->Damping);
        getFloat(values, edge, &inst->Edge);
        getFloat(values, edgeDamping, &inst->EdgeDamping);
        getFloat(values, rho, &inst->Rho);
        getFloat(values, air, &inst->AirPressure);
        getInt(values, steps, &inst->StepsPerFrame);
        getFloat(values, maxStep, &inst->MaxStep);
    }
    if (svc->destroy) svc->destroy(p);
}
