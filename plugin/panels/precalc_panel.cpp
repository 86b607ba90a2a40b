// The "Precalculate" button: reads the panel's controls into the instance,
// shows the non-blocking "Precalculation Status" panel, and runs the
// precalculation (fluid/precalc.h) with that panel as its progress and abort.
#include "plugin/panels/precalc_panel.h"

#include "fluid/precalc.h"
#include "plugin/host_services.h"
#include "plugin/panels/field_controls.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/panel_values.h"

namespace {

PanelValues values; // this routine's own records

char kSaving[] = "Saving precalculations ...";
char kAbortHint[] = "Click on OK button to abort";

// The context behind the four callbacks handed to precalculate. It lives on the stack of
// precalculateWithStatus, so the callbacks may only run until precalculate returns.
struct StatusPanel {
    const HostPanelServices *svc = nullptr;
    HostPanel panel = nullptr;
    HostControl *counter = nullptr;
    void (*frameDone)(void *, int) = nullptr;
    void *frameDoneContext = nullptr;
};

void afterFrame(void *context, int f) {
    auto *s = static_cast<StatusPanel *>(context);
    if (s->frameDone) s->frameDone(s->frameDoneContext, f);
}

// Polls the panel once per call and takes a negative result as the request to abort. Without a
// panel or a poll service the answer is false, so the run cannot be stopped from here.
bool statusClosed(void *context) {
    auto *s = static_cast<StatusPanel *>(context);
    return s->panel && s->svc->poll && s->svc->poll(s->panel, 0) < 0;
}

void showFrame(void *context, int f) {
    auto *s = static_cast<StatusPanel *>(context);
    panel::setInt(values, s->counter, CTL_VALUE, f);
    panel::draw(s->counter);
}

// The one place here that destroys the panel. The pointer is not cleared, so no poll or draw may
// follow: statusClosed would still see a non-null panel.
void closeStatus(void *context) {
    auto *s = static_cast<StatusPanel *>(context);
    if (s->panel && s->svc->destroy) s->svc->destroy(s->panel);
}

} // namespace

void runPrecalculation(HostControl *, void *context) noexcept {
    auto *ctx = static_cast<FluidPanelContext *>(context);
    if (!ctx || !ctx->instance) return;
    FluidInstance *inst = ctx->instance;
    const HostPanelServices *svc = ctx->services;
    using namespace panel;

    // The switches first: whether the surface is written decides whether
    // its name may equal the velocity file's.
    const int surfaceSwitch = getInt(values, ctx->precalcSurface, CTL_VALUE);
    const int velocitySwitch = getInt(values, ctx->recordVelocities, CTL_VALUE);
    // A refused start returns before the controls below are taken, so this routine has not yet
    // stored them.
    if (!beginPrecalculation(inst, surfaceSwitch != 0)) return;

    takeField(values, ctx->minX, inst, fluidField("MinX"));
    takeField(values, ctx->maxX, inst, fluidField("MaxX"));
    takeField(values, ctx->minZ, inst, fluidField("MinZ"));
    takeField(values, ctx->maxZ, inst, fluidField("MaxZ"));
    takeField(values, ctx->gridX, inst, fluidField("GridX"));
    takeField(values, ctx->gridZ, inst, fluidField("GridZ"));
    takeField(values, ctx->prefix, inst, fluidField("Prefix"));
    takeField(values, ctx->strength, inst, fluidField("EffectorStrength"));
    takeField(values, ctx->threshold, inst, fluidField("Threshold"));
    takeField(values, ctx->firstFrame, inst, fluidField("FirstFrame"));
    takeField(values, ctx->lastFrame, inst, fluidField("LastFrame"));

    // Both calls need the new bounds and grid counts already stored, and they keep the order
    // fluidLoad uses after reading a block.
    computeGrid(inst);
    allocateBuffers(inst);
    // The nulls are start, frameDone and its context; afterFrame skips a null callback.
    precalculateWithStatus(inst, svc, surfaceSwitch != 0, velocitySwitch != 0, nullptr, nullptr, nullptr);
}

PrecalcOutcome precalculateWithStatus(FluidInstance *inst, const HostPanelServices *svc, bool writeSurface,
                                      bool writeVelocities, const PrecalcStart *start,
                                      void (*frameDone)(void *context, int f), void *context) noexcept {
    using namespace panel;
    StatusPanel status;
    status.frameDone = frameDone;
    status.frameDoneContext = context;
    status.svc = svc;
    // With no services, no create, or a create that returns null, the precalculation still runs,
    // only without display or abort.
    status.panel = svc && svc->create ? svc->create("Precalculation Status", svc) : nullptr;
    if (status.panel) {
        HostPanel p = status.panel;
        centrePanel(svc, p, 220, 135);
        // 26 is the length of kSaving without its terminator, while sizeof passes 27 with it; the
        // hint below likewise pairs 27 with 28. Keep these numbers in step with the strings.
        HostControl *saving = addControl(svc, p, "InfoControl", CONTROL_DESC_TEXT, 26, "");
        setText(values, saving, kSaving, int(sizeof kSaving));
        status.counter = addControl(svc, p, "NumInfoControl", CONTROL_DESC_INT, 26, "Frame number: ");
        atX(values, status.counter, 30);
        setInt(values, status.counter, CTL_VALUE, 0);
        HostControl *hint = addControl(svc, p, "InfoControl", CONTROL_DESC_TEXT, 27, "");
        atX(values, hint, 10);
        setText(values, hint, kAbortHint, int(sizeof kAbortHint));
        // Non-blocking, so control returns here and the run can start while the panel is up.
        if (svc->open) svc->open(p, PANEL_NONBLOCKING);
        if (svc->poll) svc->poll(p, 0);
    }

    PrecalcControl control;
    control.aborted = statusClosed;
    control.frameStarted = showFrame;
    control.framesDone = closeStatus;
    control.frameDone = afterFrame;
    control.context = &status;
    const PrecalcOutcome outcome = precalculate(inst, frameDuration, writeSurface, writeVelocities, control, start);

    // Failed is tested first; of the rest, Aborted gets its own text and whatever remains counts
    // as success.
    if (outcome == PrecalcOutcome::Failed)
        showError(fluidHost, "Ondara: Error writing precalculations");
    else
        showInfo(fluidHost,
                 outcome == PrecalcOutcome::Aborted ? "Precalculation aborted" : "Successfuly wrote precalculations!");
    return outcome;
}
