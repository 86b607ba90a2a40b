// The precalculation run.
//
// Write failures: the files' writers leave a failed write in the stream's
// error indicator; the run examines it, and fclose's result, when it closes
// each file. A file that could not be written whole is cut to zero length,
// so that playback (and the splash reader) report it instead of taking a
// partial file for a complete one, and the run ends with an error box
// rather than the success message. So does a run whose surface file could
// not be created, or whose instance could not get buffers for its grid.
#include "plugin/panels/precalc_panel.h"

#include <cstdio>

#include "fluid/frame.h"
#include "plugin/host_services.h"
#include "plugin/panels/fluid_panel.h"
#include "plugin/panels/panel_values.h"
#include "cache/field_name.h"
#include "cache/surface_file.h"
#include "cache/velocity_file.h"

namespace {

PanelValues values; // this routine's own records

char kSaving[] = "Saving precalculations ...";
char kAbortHint[] = "Click on OK button to abort";

// Closes an output stream; false when anything written to it was lost.
bool closeOutput(std::FILE *&f) {
    if (!f) return true;
    const bool clean = std::ferror(f) == 0;
    const bool closed = std::fclose(f) == 0;
    f = nullptr;
    return clean && closed;
}

void cutToNothing(const char *field) {
    const FieldName name(field);
    if (std::FILE *f = std::fopen(name.text, "wb")) std::fclose(f);
}

} // namespace

void runPrecalculation(HostControl *, void *context) noexcept {
    auto *ctx = static_cast<FluidPanelContext *>(context);
    if (!ctx || !ctx->instance) return;
    FluidInstance *inst = ctx->instance;
    const HostPanelServices *svc = ctx->services;
    using namespace panel;

    if (openVelocityOutput(inst) == -1) return;

    const int surfaceSwitch = getInt(values, ctx->precalcSurface, CTL_VALUE);
    const int velocitySwitch = getInt(values, ctx->recordVelocities, CTL_VALUE);

    getFloat(values, ctx->minX, &inst->MinX);
    getFloat(values, ctx->maxX, &inst->MaxX);
    getFloat(values, ctx->minZ, &inst->MinZ);
    getFloat(values, ctx->maxZ, &inst->MaxZ);
    getInt(values, ctx->gridX, &inst->GridX);
    getInt(values, ctx->gridZ, &inst->GridZ);
    getText(values, ctx->prefix, inst->Prefix, kTextField);
    getFloat(values, ctx->strength, &inst->EffectorStrength);
    getFloat(values, ctx->threshold, &inst->Threshold);
    getInt(values, ctx->firstFrame, &inst->FirstFrame);
    getInt(values, ctx->lastFrame, &inst->LastFrame);

    computeGrid(inst);
    allocateBuffers(inst);
    // Without buffers no frame can be computed; the run still goes through
    // its motions so that the files and panels end as usual, then says so.
    bool failed = !hasBuffers(inst);

    HostPanel status = svc && svc->create ? svc->create("Precalculation Status", svc) : nullptr;
    HostControl *counter = nullptr;
    if (status) {
        centrePanel(svc, status, 220, 135);
        HostControl *saving = addControl(svc, status, "InfoControl", CONTROL_DESC_TEXT, 26, "");
        setText(values, saving, kSaving, int(sizeof kSaving));
        counter = addControl(svc, status, "NumInfoControl", CONTROL_DESC_INT, 26, "Frame number: ");
        atX(values, counter, 30);
        setInt(values, counter, CTL_VALUE, 0);
        HostControl *hint = addControl(svc, status, "InfoControl", CONTROL_DESC_TEXT, 27, "");
        atX(values, hint, 10);
        setText(values, hint, kAbortHint, int(sizeof kAbortHint));
        if (svc->open) svc->open(status, PANEL_NONBLOCKING);
        if (svc->poll) svc->poll(status, 0);
    }

    const double stepLength = frameDuration / inst->StepsPerFrame;
    inst->prevTime = 0.0;
    inst->time = 0.0;
    clearState(inst);
    solverStep(inst);

    bool surfaceOpen = false;
    if (surfaceSwitch) {
        surfaceOpen = openSurfaceOutput(inst) == 0;
        if (!surfaceOpen) failed = true;
    }

    bool aborted = false;
    for (int f = 0; f < inst->LastFrame; ++f) {
        if (status && svc->poll && svc->poll(status, 0) < 0) {
            aborted = true;
            break;
        }
        setInt(values, counter, CTL_VALUE, f);
        draw(counter);
        inst->frame = f;
        for (int s = 0; s < inst->StepsPerFrame; ++s) {
            inst->prevTime = inst->time;
            inst->time = stepLength + inst->time;
            solverStep(inst);
        }
        if (f >= inst->FirstFrame) {
            if (surfaceSwitch) writeSurfaceRecord(inst);
            if (velocitySwitch) writeVelocityEvents(inst);
        }
    }

    if (status && svc->destroy) svc->destroy(status);

    inst->prevTime = 0.0;
    inst->time = 0.0;
    clearState(inst);
    solverStep(inst);

    // A playback stream left open (surface not written) is simply closed.
    if (surfaceOpen) {
        if (!closeOutput(inst->surfaceStream) || !hasBuffers(inst)) {
            cutToNothing(inst->SurfaceFilename);
            failed = true;
        }
    } else if (inst->surfaceStream) {
        std::fclose(inst->surfaceStream);
        inst->surfaceStream = nullptr;
    }
    if (!closeOutput(inst->velocityOut) || !hasBuffers(inst)) {
        cutToNothing(inst->VelocityFilename);
        failed = true;
    }

    if (failed) showError(fluidHost, "Ondara: Error writing precalculations");
    else showInfo(fluidHost, aborted ? "Precalculation aborted" : "Successfuly wrote precalculations!");
}
