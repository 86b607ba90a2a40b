// "Splash Parameters": the splash options panel and its Auto Set button.
//
// Like every panel routine, this one keeps its own value records, module-wide,
// and passes every control value through them; Auto Set keeps its own. The
// routine is not re-entrant, which the host's one thread ensures.
#include "plugin/panels/splash_panel.h"

#include <cstdio>
#include <cstring>

#include "plugin/host_services.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/panel_values.h"

namespace {

PanelValues values;        // the panel routine's own records
PanelValues autoSetValues; // Auto Set's own

void autoSet(HostControl *, void *userData) noexcept {
    auto *ctx = static_cast<SplashPanelContext *>(userData);
    if (!ctx || !ctx->instance) return;
    const HostObjectAccess *access = splashHost.objectAccess;
    const HostObjectInfo *info = splashHost.objectInfo;
    if (!access) {
        showError(splashHost, "Cannot auto-set", "Objacces.p plugin unavailable");
        return;
    }
    if (!info) {
        showError(splashHost, "Cannot auto-set", "Object Info global unavailable");
        return;
    }
    HostObjectHandle handle = nullptr;
    if (access->load && info->reference) handle = access->load(info->reference(ctx->item));
    if (!handle) {
        showError(splashHost, "Cannot auto-set", "Cannot load object");
        return;
    }
    // Stored at once: a later Cancel keeps the new count.
    if (access->pointCount) ctx->instance->Particles = access->pointCount(handle);
    panel::setInt(autoSetValues, ctx->particlesControl, CTL_VALUE, ctx->instance->Particles);
    panel::draw(ctx->particlesControl);
    if (access->release) access->release(handle);
    showInfo(splashHost, "Auto-set successful!");
}

} // namespace

int splashOptions(HostGlobalFunc global, SplashInstance *inst, HostItemID item) noexcept {
    const auto *ps = static_cast<const HostPanelServices *>(global ? global("LWPanelServices", 0) : nullptr);
    if (!ps) return 2;
    if (!inst || !ps->create) return 0;

    char info[128];
    std::snprintf(info, sizeof info, "%s      Version %d.%02d", kFluidBanner, 1, 10);

    HostPanel panel = ps->create("Splash Parameters", ps);
    if (!panel) return 0;
    centrePanel(ps, panel, 430, 240);

    SplashPanelContext ctx{inst, item, ps, nullptr};
    PanelValues &v = values;

    HostControl *particles = panel::addControl(ps, panel, "NumControl", CONTROL_DESC_INT, 0, "Number of Particles: ");
    const panel::Spot particlesSpot = panel::position(v, particles);
    ctx.particlesControl = particles;

    HostControl *button = panel::addControl(ps, panel, "ButtonControl", CONTROL_DESC_INT, 0, "Auto Set");
    panel::besideOf(v, button, particles, particlesSpot, 20);
    panel::setUserData(v, button, &ctx);
    panel::setHandler(v, button, autoSet);

    HostControl *hideY =
        panel::addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Hidden Particle Y Value: ");
    HostControl *perPoint =
        panel::addControl(ps, panel, "NumControl", CONTROL_DESC_INT, 0, "Number of Particles per Point: ");
    HostControl *spreadPos =
        panel::addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Position Spread Fraction: ");
    HostControl *spreadVel =
        panel::addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Velocity Spread Fraction: ");
    HostControl *filename = panel::addControl(ps, panel, "EditControl", CONTROL_DESC_TEXT, 40, "Velocity file name: ");
    HostControl *infoLine = panel::addControl(ps, panel, "InfoControl", CONTROL_DESC_TEXT, int(std::strlen(info)), "");

    panel::setInt(v, particles, CTL_VALUE, inst->Particles);
    panel::setFloat(v, hideY, inst->HideY);
    panel::setInt(v, perPoint, CTL_VALUE, inst->PerPoint);
    panel::setFloat(v, spreadPos, inst->SpreadPos);
    panel::setFloat(v, spreadVel, inst->SpreadVel);
    panel::setText(v, filename, inst->Filename, kSplashText);
    panel::setText(v, infoLine, info, int(sizeof info));

    const int ok = ps->open ? ps->open(panel, PANEL_BLOCKING) : 0;
    if (ok) {
        panel::getInt(v, particles, &inst->Particles);
        panel::getFloat(v, hideY, &inst->HideY);
        panel::getInt(v, perPoint, &inst->PerPoint);
        panel::getFloat(v, spreadPos, &inst->SpreadPos);
        panel::getFloat(v, spreadVel, &inst->SpreadVel);
        // The whole field is offered, so a name typed longer than the one
        // shown survives up to the field's 39 characters.
        panel::getText(v, filename, inst->Filename, kSplashText);
    }
    if (ps->destroy) ps->destroy(panel);
    return 0;
}
