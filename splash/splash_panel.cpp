// "Splash Parameters": the splash options panel and its Auto Set button.
//
// Like every panel routine, this one keeps its own value records, module-wide,
// and passes every control value through them; Auto Set keeps its own integer
// record. The routine is not re-entrant, which the host's one thread ensures.
#include "splash/splash_panel.h"

#include <cstdio>
#include <cstring>

#include "module/host_services.h"
#include "panels/fluid_panel.h"

namespace {

// Until the shared banner exists beside centrePanel.
constexpr char kPanelBanner[] = "Ondara: fluid surfaces and splash particle effects";
// sizeof counts the terminating null, so 50 characters give 51. With the spaces and version added,
// the info line below takes 68 characters of its 128-byte buffer.
static_assert(sizeof kPanelBanner == 51, "the banner is 50 characters");

// The type tags are set once here. The helpers rewrite just the value part, so a record must keep
// the kind of value its tag names.
ValueRecord panelInt{VALUE_INT, {}};
ValueRecord panelFloat{VALUE_FLOAT, {}};
ValueRecord panelText{VALUE_TEXT, {}};
ValueRecord panelPointer{VALUE_POINTER, {}};
ValueRecord autoSetInt{VALUE_INT, {}};

// A control the host could not make is left alone rather than dereferenced.
void setControl(HostControl *ctl, int attribute, ValueRecord *value) {
    if (ctl && ctl->set) ctl->set(ctl, attribute, value);
}

void getControl(HostControl *ctl, int attribute, ValueRecord *value) {
    if (ctl && ctl->get) ctl->get(ctl, attribute, value);
}

void setInt(HostControl *ctl, int attribute, int v) {
    panelInt.value.integer = v;
    setControl(ctl, attribute, &panelInt);
}

// The fallback is put in the record before the call, so it comes back unchanged when the control
// is null or has no get function. For a missing control, getInt(ctl, CTL_X, 0) gives 0.
int getInt(HostControl *ctl, int attribute, int fallback) {
    panelInt.value.integer = fallback;
    getControl(ctl, attribute, &panelInt);
    return panelInt.value.integer;
}

void setFloat(HostControl *ctl, double v) {
    panelFloat.value.floating = v;
    setControl(ctl, CTL_VALUE, &panelFloat);
}

double getFloat(HostControl *ctl, double fallback) {
    panelFloat.value.floating = fallback;
    getControl(ctl, CTL_VALUE, &panelFloat);
    return panelFloat.value.floating;
}

// The text must be null-terminated. bufLen is the length without the terminator, so "Ondara.vel"
// gives 10. The shared record keeps pointing at the caller's buffer after the call.
void setText(HostControl *ctl, char *text) {
    panelText.value.text.buf = text;
    panelText.value.text.bufLen = std::int32_t(std::strlen(text));
    setControl(ctl, CTL_VALUE, &panelText);
}

void setPointer(HostControl *ctl, int attribute, void *p) {
    panelPointer.value.pointer = p;
    setControl(ctl, attribute, &panelPointer);
}

void setHandler(HostControl *ctl, ControlEventFunc handler) {
    panelPointer.value.handler = handler;
    setControl(ctl, CTL_EVENT, &panelPointer);
}

// Gives null when the host offers no addControl. The helpers above accept that, so callers need
// not check. The descriptor lives on the stack and lasts just for the call.
HostControl *addControl(const HostPanelServices *ps, HostPanel panel, const char *type,
                        std::int32_t descType, std::int32_t width, const char *label) {
    if (!ps->addControl) return nullptr;
    ControlDescriptor desc{descType, width};
    return ps->addControl(panel, type, &desc, label);
}

// Runs as the button's event handler while the panel is open. userData points at the context on
// splashOptions' stack, so it is valid only until that function returns. Each error path leaves
// the particle count as it was.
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
    // A missing load or reference function leaves the handle null, so it ends in the same message
    // as an object that fails to load.
    if (access->load && info->reference) handle = access->load(info->reference(ctx->instance->itemId));
    if (!handle) {
        showError(splashHost, "Cannot auto-set", "Cannot load object");
        return;
    }
    // Stored at once: a later Cancel keeps the new count.
    if (access->pointCount) ctx->instance->Particles = access->pointCount(handle);
    autoSetInt.value.integer = ctx->instance->Particles;
    HostControl *ctl = ctx->particlesControl;
    // The control must be updated along with the instance: on OK, splashOptions copies the control
    // back into Particles and would otherwise restore the old count.
    if (ctl && ctl->set) ctl->set(ctl, CTL_VALUE, &autoSetInt);
    if (ctl && ctl->draw) ctl->draw(ctl, 1);
    if (access->release) access->release(handle);
    showInfo(splashHost, "Auto-set successful!");
}

} // namespace

// Returns 2 without the panel services and 0 otherwise, whether the user accepts or cancels. Apart
// from Auto Set, edits reach the instance only after open returns nonzero.
int splashOptions(HostGlobalFunc global, SplashInstance *inst) noexcept {
    const auto *ps =
        static_cast<const HostPanelServices *>(global ? global("LWPanelServices", 0) : nullptr);
    if (!ps) return 2;
    if (!inst || !ps->create) return 0;

    char info[128];
    std::snprintf(info, sizeof info, "%s      Version %d.%02d", kPanelBanner, 1, 10);

    HostPanel panel = ps->create("Splash Parameters", ps);
    centrePanel(ps, panel, 430, 240);

    SplashPanelContext ctx{inst, ps, nullptr};

    HostControl *particles =
        addControl(ps, panel, "NumControl", CONTROL_DESC_INT, 0, "Number of Particles: ");
    // The host has placed the control by now, so its position can be read back to put the button
    // beside it. A control at x 10 with width 200 puts the button at x 230 in the same row.
    const int px = getInt(particles, CTL_X, 0);
    const int py = getInt(particles, CTL_Y, 0);
    ctx.particlesControl = particles;

    HostControl *button = addControl(ps, panel, "ButtonControl", CONTROL_DESC_INT, 0, "Auto Set");
    const int pw = getInt(particles, CTL_W, 0);
    setInt(button, CTL_X, px + pw + 20);
    setInt(button, CTL_Y, py);
    setPointer(button, CTL_USERDATA, &ctx);
    setHandler(button, autoSet);

    HostControl *hideY =
        addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Hidden Particle Y Value: ");
    HostControl *perPoint =
        addControl(ps, panel, "NumControl", CONTROL_DESC_INT, 0, "Number of Particles per Point: ");
    HostControl *spreadPos =
        addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Position Spread Fraction: ");
    HostControl *spreadVel =
        addControl(ps, panel, "FloatControl", CONTROL_DESC_FLOAT, 0, "Velocity Spread Fraction: ");
    HostControl *filename =
        addControl(ps, panel, "EditControl", CONTROL_DESC_TEXT, 40, "Velocity file name: ");
    HostControl *infoLine = addControl(ps, panel, "InfoControl", CONTROL_DESC_TEXT,
                                       std::int32_t(std::strlen(info)), "");

    setInt(particles, CTL_VALUE, inst->Particles);
    setFloat(hideY, inst->HideY);
    setInt(perPoint, CTL_VALUE, inst->PerPoint);
    setFloat(spreadPos, inst->SpreadPos);
    setFloat(spreadVel, inst->SpreadVel);
    // setText measures the name with strlen, so a terminator must be inside the field first.
    inst->Filename[kSplashText - 1] = '\0';
    setText(filename, inst->Filename);
    setText(infoLine, info);

    const int ok = ps->open ? ps->open(panel, PANEL_BLOCKING) : 0;
    if (ok) {
        // Each read falls back on the current setting, so a control that could not be made leaves
        // its setting alone. A new Particles value does not resize the arrays here; usableSlots
        // bounds it by the slots they were sized for.
        inst->Particles = getInt(particles, CTL_VALUE, inst->Particles);
        inst->HideY = getFloat(hideY, inst->HideY);
        inst->PerPoint = getInt(perPoint, CTL_VALUE, inst->PerPoint);
        inst->SpreadPos = getFloat(spreadPos, inst->SpreadPos);
        inst->SpreadVel = getFloat(spreadVel, inst->SpreadVel);
        // The whole field is offered, so a name typed longer than the one
        // shown survives up to the field's 39 characters.
        panelText.value.text.buf = inst->Filename;
        // Here the length is the room in the buffer, not the length of the text. The buffer had to
        // be set again as well, because the last setText left the record pointing at the local
        // info line.
        panelText.value.text.bufLen = kSplashText;
        getControl(filename, CTL_VALUE, &panelText);
        // A control that fills the whole field may leave no terminator; the last byte is given up
        // for one.
        inst->Filename[kSplashText - 1] = '\0';
    }
    // Comes after the reads because the controls belong to the panel, and runs on Cancel too.
    if (ps->destroy) ps->destroy(panel);
    return 0;
}
