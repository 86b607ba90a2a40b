// "Fluid Parameters": the fluid effect's options panel.
#include "plugin/panels/fluid_panel.h"

#include <cstdio>
#include <cstring>

#include "plugin/panels/field_controls.h"
#include "plugin/panels/panel_values.h"
#include "plugin/panels/precalc_panel.h"

const char kFluidBanner[] = "Ondara: fluid surface and splash displacement maps";
// sizeof counts the terminating zero, hence 51.
static_assert(sizeof kFluidBanner == 51, "the banner is 50 characters");

namespace {

PanelValues values; // this routine's own records

constexpr int kPanelWidth = 420;
constexpr int kPanelHeight = 460;

} // namespace

// Without display metrics the screen counts as 0 by 0, so a 420 by 460 panel is put at -210, -230.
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
    // Widened before subtracting so that extreme sizes cannot overflow. A height of 1080 and a
    // panel of 460 give 310.
    int y = int((static_cast<long long>(screenH) - height) / 2);
    if (!services->setAttribute) return;
    services->setAttribute(panel, PAN_W, &width);
    services->setAttribute(panel, PAN_H, &height);
    services->setAttribute(panel, PAN_X, &x);
    services->setAttribute(panel, PAN_Y, &y);
}

// Adds and places the controls, fills the context, shows the instance's values, then blocks in
// open. The fields are taken back only if open answers nonzero, so a cancelled panel leaves the
// instance alone apart from what a button's handler has already stored.
int fluidOptions(HostGlobalFunc global, FluidInstance *inst, HostItemID item) noexcept {
    auto *svc = static_cast<const HostPanelServices *>(global ? global("LWPanelServices", 0) : nullptr);
    if (!svc) return 2;
    // A missing instance or a panel that cannot be created also answers 0; the 2 is kept for the
    // missing service.
    if (!inst || !svc->create) return 0;

    char info[96];
    // 50 characters of banner, 6 spaces, "Version " and "1.11" make 68, well within the 96 bytes.
    // The two-digit minor number would print 5 as 05.
    std::snprintf(info, sizeof info, "%s      Version %d.%02d", kFluidBanner, 1, 11);

    HostPanel panel = svc->create("Fluid Parameters", svc);
    if (!panel) return 0;
    centrePanel(svc, panel, kPanelWidth, kPanelHeight);

    using namespace panel;
    // The buttons receive this address while the members are still null, which works because they
    // are all filled before open is called.
    FluidPanelContext ctx{};
    auto add = [&](const char *type, int desc, int width, const char *label) {
        return addControl(svc, panel, type, desc, width, label);
    };
    auto field = [&](const char *key) { return addFieldControl(svc, panel, fluidField(key)); };
    auto button = [&](HostControl *c, ControlEventFunc handler) {
        // User data goes in before the handler, so the handler is never installed without its
        // context.
        setUserData(values, c, &ctx);
        setHandler(values, c, handler);
    };

    HostControl *minX = field("MinX");
    // Pattern for the paired fields: s holds the left control's spot, and besideOf puts the right
    // one on that row, just past the left one's width. With MinX at 10, 40 and 150 wide, MaxX
    // moves to 160, 40.
    Spot s = position(values, minX);
    HostControl *maxX = field("MaxX");
    besideOf(values, maxX, minX, s);
    HostControl *minZ = field("MinZ");
    // s is reused, so it must be read again for each pair; otherwise MaxZ would land on MinX's
    // row.
    s = position(values, minZ);
    HostControl *maxZ = field("MaxZ");
    besideOf(values, maxZ, minZ, s);
    HostControl *gridX = field("GridX");
    s = position(values, gridX);
    HostControl *gridZ = field("GridZ");
    besideOf(values, gridZ, gridX, s);
    HostControl *autoButton = add("ButtonControl", CONTROL_DESC_INT, 0, "Auto Configuration");
    // The row is kept so that the playback box can share it at x 180.
    const int autoY = atX(values, autoButton, 10);
    // The handler writes the fitted extents and grid both to the instance and to the six controls.
    // OK therefore reads the same numbers back, and Cancel does not undo them.
    button(autoButton, autoConfigHandler);
    HostControl *playback = add("BoolControl", CONTROL_DESC_BOOL, 0, "Run Precalculated Surface");
    moveTo(values, playback, 180, autoY);
    HostControl *waveScale = field("WaveScale");
    s = position(values, waveScale);
    HostControl *threshold = field("Threshold");
    besideOf(values, threshold, waveScale, s, 20);
    HostControl *prefix = field("Prefix");
    HostControl *strength = field("EffectorStrength");
    HostControl *core = field("CoreRadius");
    s = position(values, core);
    HostControl *falloff = field("Falloff");
    besideOf(values, falloff, core, s);
    HostControl *first = field("FirstFrame");
    s = position(values, first);
    HostControl *last = field("LastFrame");
    besideOf(values, last, first, s);
    HostControl *velName = field("VelocityFilename");
    HostControl *surfName = field("SurfaceFilename");
    HostControl *precalcBox = add("BoolControl", CONTROL_DESC_BOOL, 0, "Precalculate Surface");
    // Same arrangement as above: the "Advanced Parameters" button joins this row at x 250.
    const int precalcY = atX(values, precalcBox, 40);
    HostControl *advanced = add("ButtonControl", CONTROL_DESC_INT, 0, "Advanced Parameters");
    moveTo(values, advanced, 250, precalcY);
    button(advanced, advancedPanelHandler);
    HostControl *velocityBox = add("BoolControl", CONTROL_DESC_BOOL, 0, "Record Velocities");
    atX(values, velocityBox, 40);
    HostControl *precalc = add("ButtonControl", CONTROL_DESC_INT, 0, "Precalculate");
    atX(values, precalc, 40);
    button(precalc, runPrecalculation);
    // The control's width is the length of the finished text, so info has to be formatted before
    // this point.
    HostControl *infoLine = add("InfoControl", CONTROL_DESC_TEXT, int(std::strlen(info)), "");

    // Handlers reach the panel's controls only through this context. For a field not listed here,
    // such as WaveScale, they see the instance's value and not what has been typed but not yet
    // confirmed.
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

    // Each flag is reduced to 0 or 1 for its box, whatever the value of its mask.
    setInt(values, playback, CTL_VALUE, (inst->Flags & kFlagPlayback) ? 1 : 0);
    setInt(values, precalcBox, CTL_VALUE, (inst->Flags & kFlagPrecalcSurface) ? 1 : 0);
    setInt(values, velocityBox, CTL_VALUE, (inst->Flags & kFlagRecordVelocities) ? 1 : 0);
    showField(values, minX, inst, fluidField("MinX"));
    showField(values, maxX, inst, fluidField("MaxX"));
    showField(values, minZ, inst, fluidField("MinZ"));
    showField(values, maxZ, inst, fluidField("MaxZ"));
    showField(values, gridX, inst, fluidField("GridX"));
    showField(values, gridZ, inst, fluidField("GridZ"));
    showField(values, waveScale, inst, fluidField("WaveScale"));
    showField(values, core, inst, fluidField("CoreRadius"));
    showField(values, falloff, inst, fluidField("Falloff"));
    showField(values, prefix, inst, fluidField("Prefix"));
    showField(values, strength, inst, fluidField("EffectorStrength"));
    showField(values, threshold, inst, fluidField("Threshold"));
    showField(values, first, inst, fluidField("FirstFrame"));
    showField(values, last, inst, fluidField("LastFrame"));
    showField(values, velName, inst, fluidField("VelocityFilename"));
    showField(values, surfName, inst, fluidField("SurfaceFilename"));
    setText(values, infoLine, info, int(sizeof info));

    // A host without open counts as a cancel: nothing is taken over and the panel is still
    // destroyed.
    const int ok = svc->open ? svc->open(panel, PANEL_BLOCKING) : 0;
    if (ok) {
        takeField(values, minX, inst, fluidField("MinX"));
        takeField(values, maxX, inst, fluidField("MaxX"));
        takeField(values, minZ, inst, fluidField("MinZ"));
        takeField(values, maxZ, inst, fluidField("MaxZ"));
        takeField(values, gridX, inst, fluidField("GridX"));
        takeField(values, gridZ, inst, fluidField("GridZ"));
        takeField(values, waveScale, inst, fluidField("WaveScale"));
        takeField(values, core, inst, fluidField("CoreRadius"));
        takeField(values, falloff, inst, fluidField("Falloff"));
        takeField(values, prefix, inst, fluidField("Prefix"));
        takeField(values, strength, inst, fluidField("EffectorStrength"));
        takeField(values, threshold, inst, fluidField("Threshold"));
        takeField(values, first, inst, fluidField("FirstFrame"));
        takeField(values, last, inst, fluidField("LastFrame"));
        takeField(values, velName, inst, fluidField("VelocityFilename"));
        takeField(values, surfName, inst, fluidField("SurfaceFilename"));
        // Rebuilt from zero, so bits other than these three do not survive an OK. Adding equals
        // or-ing as long as the masks share no bits. A box that could not be added reads as 0 and
        // clears its flag, whereas takeField leaves a field without a control unchanged.
        int flags = 0;
        if (getInt(values, playback, CTL_VALUE)) flags += kFlagPlayback;
        if (getInt(values, precalcBox, CTL_VALUE)) flags += kFlagPrecalcSurface;
        if (getInt(values, velocityBox, CTL_VALUE)) flags += kFlagRecordVelocities;
        inst->Flags = flags;
    }
    // Reached after OK and Cancel alike, and only once the controls have been read, since they
    // belong to the panel.
    if (svc->destroy) svc->destroy(panel);
    return 0;
}
