#include "fluid/precalc.h"

#include <cstdio>

#include "fluid/frame.h"
#include "fluid/surface_io.h"
#include "fluid/velocity_out.h"

namespace {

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

bool beginPrecalculation(FluidInstance *inst) noexcept { return openVelocityOutput(inst) == 0; }

PrecalcOutcome precalculate(FluidInstance *inst, double frameDuration, bool writeSurface, bool writeVelocities,
                            const PrecalcControl &control) noexcept {
    // Without buffers no frame can be computed; the run still goes through
    // its motions so that the files and panels end as usual, then says so.
    bool failed = !hasBuffers(inst);

    const double stepLength = frameDuration / inst->StepsPerFrame;
    inst->prevTime = 0.0;
    inst->time = 0.0;
    clearState(inst);
    solverStep(inst);

    bool surfaceOpen = false;
    if (writeSurface) {
        surfaceOpen = openSurfaceOutput(inst) == 0;
        if (!surfaceOpen) failed = true;
    }

    bool aborted = false;
    for (int f = 0; f < inst->LastFrame; ++f) {
        if (control.aborted && control.aborted(control.context)) {
            aborted = true;
            break;
        }
        if (control.frameStarted) control.frameStarted(control.context, f);
        inst->frame = f;
        for (int s = 0; s < inst->StepsPerFrame; ++s) {
            inst->prevTime = inst->time;
            inst->time = stepLength + inst->time;
            solverStep(inst);
        }
        if (f >= inst->FirstFrame) {
            if (writeSurface) writeSurfaceRecord(inst);
            if (writeVelocities) writeVelocityEvents(inst);
        }
    }

    if (control.framesDone) control.framesDone(control.context);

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

    if (failed) return PrecalcOutcome::Failed;
    return aborted ? PrecalcOutcome::Aborted : PrecalcOutcome::Written;
}
