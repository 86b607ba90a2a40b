// "Fluid Parameters": the fluid effect's options panel.
#include "plugin/panels/fluid_panel.h"

#include <cstdio>
#include <cstring>

#include "plugin/panels/panel_values.h"
#include "plugin/panels/precalc_panel.h"

const char kFluidBanner[] = "Ondara: fluid surface and splash displacement maps";
static_assert(sizeof kFluidBanner == 51, "the banner is 50 characters");

namespace {

PanelValues values; // this routine's own records

constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 460;

} // namespace

void centrePanel(const HostPanelServices *services, HostPanel panel, int width, int height) noexcept {
    if (!services || !panel) return;
    int screenW = 0, screenH = 0;
    if (services->draw && services->draw->displayMetrics) {
        if (const HostDisplayMetrics *m = services->draw->displayMetrics()) {
            screenW = m->width;
            screenH = m->height;
        }
    }
    // Division truncates toward zero: a screen narrower than the panel gives
    // a negative position halved that way.
    int x = int((static_cast<long long>(screenW) - width) / 2);
    int y = int((static_cast<long long>(screenH) - height) / 2);
    if (!services->setAttribute) return;
    services->setAttribute(panel, PAN_W, &width);
    services->setAttribute(panel, PAN_H, &height);
    services->setAttribute(panel, PAN_X, &x);
    services->setAttribute(panel, PAN_Y, &y);
}

int fluidOptions(HostGlobalFunc global, FluidInstance *inst, HostItemID item) noexcept {
    auto *svc = static_cast<const HostPanelServices *>(global ? global("LWPanelServices", 0) : nullptr);
    if (!svc) return 2;
    if (!inst || !svc->create) return 0;

    char info[96];
    std::snprintf(info, sizeof info, "%s      Version %d.%02d", kFluidBanner, 1, 11);

    HostPanel panel = svc->create("Fluid Parameters", svc);
    if (!panel) return 0;
    centrePanel(svc, panel, kPanelWidth, kPanelHeight);

    using namespace panel;
    FluidPanelContext ctx{};
    auto add = [&](const char *type, int desc, int width, const char *label) {
        return addControl(svc, panel, type, desc, width, label);
    };
    auto button = [&](HostControl *c, ControlEventFunc handler) {
        setUserData(values, c, &ctx);
        setHandler(values, c, handler);
    };

    HostControl *minX = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Minimum X: ");
    Spot s = position(values, minX);
    HostControl *maxX = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Maximum X: ");
    besideOf(values, maxX, minX, s);
    HostControl *minZ = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Minimum Z: ");
    s = position(values, minZ);
    HostControl *maxZ = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Maximum Z: ");
    besideOf(values, maxZ, minZ, s);
    HostControl *gridX = add("NumControl", CONTROL_DESC_INT, 0, "Number of X, Z displacement points: ");
    s = position(values, gridX);
    HostControl *gridZ = add("NumControl", CONTROL_DESC_INT, 0, "");
    besideOf(values, gridZ, gridX, s);
    HostControl *autoButton = add("ButtonControl", CONTROL_DESC_INT, 0, "Auto Configuration");
    const int autoY = atX(values, autoButton, 10);
    button(autoButton, autoConfigHandler);
    HostControl *playback = add("BoolControl", CONTROL_DESC_BOOL, 0, "Run Precalculated Surface");
    moveTo(values, playback, 180, autoY);
    HostControl *waveScale = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Wave Scale: ");
    s = position(values, waveScale);
    HostControl *threshold = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Splash Threshold Velocity: ");
    besideOf(values, threshold, waveScale, s, 20);
    HostControl *prefix = add("EditControl", CONTROL_DESC_TEXT, kTextField, "Effector Object(s) Prefix: ");
    HostControl *strength = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Effector Strength Multiplier: ");
    HostControl *core = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Effector Core Radius: ");
    s = position(values, core);
    HostControl *falloff = add("FloatControl", CONTROL_DESC_FLOAT, 0, "Falloff Distance: ");
    besideOf(values, falloff, core, s);
    HostControl *first = add("NumControl", CONTROL_DESC_INT, 0, "First and last frames: ");
    s = position(values, first);
    HostControl *last = add("NumControl", CONTROL_DESC_INT, 0, "");
    besideOf(values, last, first, s);
    HostControl *velName = add("EditControl", CONTROL_DESC_TEXT, kTextField, "Velocity file name: ");
    HostControl *surfName = add("EditControl", CONTROL_DESC_TEXT, kTextField, "Surface file name: ");
    HostControl *precalcBox = add("BoolControl", CONTROL_DESC_BOOL, 0, "Precalculate Surface");
    const int precalcY = atX(values, precalcBox, 40);
    HostControl *advanced = add("ButtonControl", CONTROL_DESC_INT, 0, "Advanced Parameters");
    moveTo(values, advanced, 250, precalcY);
    button(advanced, advancedPanelHandler);
    HostControl *velocityBox = add("BoolControl", CONTROL_DESC_BOOL, 0, "Record Velocities");
    atX(values, velocityBox, 40);
    HostControl *precalc = add("ButtonControl", CONTROL_DESC_INT, 0, "Precalculate");
    atX(values, precalc, 40);
    button(precalc, runPrecalculation);
    HostControl *infoLine = add("InfoControl", CONTROL_DESC_TEXT, int(std::strlen(info)), "");

    ctx.instance = inst;
    ctx.item = item;
    ctx.services = svc;
    ctx.minX = minX;
    ctx.maxX = maxX;
    ctx.minZ = minZ;
    ctx.maxZ = maxZ;
    ctx.gridX = gridX;
    ctx.gridZ = gridZ;
    ctx.prefix = prefix;
    ctx.strength = strength;
    ctx.threshold = threshold;
    ctx.firstFrame = first;
    ctx.lastFrame = last;
    ctx.precalcSurface = precalcBox;
    ctx.recordVelocities = velocityBox;

    setInt(values, playback, CTL_VALUE, (inst->Flags & kFlagPlayback) ? 1 : 0);
    setInt(values, precalcBox, CTL_VALUE, (inst->Flags & kFlagPrecalcSurface) ? 1 : 0);
    setInt(values, velocityBox, CTL_VALUE, (inst->Flags & kFlagRecordVelocities) ? 1 : 0);
    setFloat(values, minX, inst->MinX);
    setFloat(values, maxX, inst->MaxX);
    setFloat(values, minZ, inst->MinZ);
    setFloat(values, maxZ, inst->MaxZ);
    setInt(values, gridX, CTL_VALUE, inst->GridX);
    setInt(values, gridZ, CTL_VALUE, inst->GridZ);
    setFloat(values, waveScale, inst->WaveScale);
    setFloat(values, core, inst->CoreRadius);
    setFloat(values, falloff, inst->Falloff);
    setText(values, prefix, inst->Prefix, kTextField);
    setFloat(values, strength, inst->EffectorStrength);
    setFloat(values, threshold, inst->Threshold);
    setInt(values, first, CTL_VALUE, inst->FirstFrame);
    setInt(values, last, CTL_VALUE, inst->LastFrame);
    setText(values, velName, inst->VelocityFilename, kTextField);
    setText(values, surfName, inst->SurfaceFilename, kTextField);
    setText(values, infoLine, info, int(sizeof info));

    const int ok = svc->open ? svc->open(panel, PANEL_BLOCKING) : 0;
    if (ok) {
        getFloat(values, minX, &inst->MinX);
        getFloat(values, maxX, &inst->MaxX);
        getFloat(values, minZ, &inst->MinZ);
        getFloat(values, maxZ, &inst->MaxZ);
        getInt(values, gridX, &inst->GridX);
        getInt(values, gridZ, &inst->GridZ);
        getFloat(values, waveScale, &inst->WaveScale);
        getFloat(values, core, &inst->CoreRadius);
        getFloat(values, falloff, &inst->Falloff);
        getText(values, prefix, inst->Prefix, kTextField);
        getFloat(values, strength, &inst->EffectorStrength);
        getFloat(values, threshold, &inst->Threshold);
        getInt(values, first, &inst->FirstFrame);
        getInt(values, last, &inst->LastFrame);
        // File names come back with the whole field as room: a name typed
        // longer than the one shown must not be cut to that one's length.
        getText(values, velName, inst->VelocityFilename, kTextField);
        getText(values, surfName, inst->SurfaceFilename, kTextField);
        int flags = 0;
        if (getInt(values, playback, CTL_VALUE)) flags += kFlagPlayback;
        if (getInt(values, precalcBox, CTL_VALUE)) flags += kFlagPrecalcSurface;
        if (getInt(values, velocityBox, CTL_VALUE)) flags += kFlagRecordVelocities;
        inst->Flags = flags;
    }
    if (svc->destroy) svc->destroy(panel);
    return 0;
}
