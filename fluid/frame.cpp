// Frame advance and point displacement.
//
// Live mode runs StepsPerFrame solver steps per frame, each dt measured from
// prevTime (the start of the previous frame's last step), so from the second
// frame on the simulation runs about one step ahead of the host's time;
// stored surfaces depend on that. A frame of 0 or less, or one earlier than
// the last, restarts from a flat surface at time 0. Playback positions the
// surface file on the frame's record instead.
//
// An instance without buffers (a grid too small or too large, or a failed
// allocation) keeps its frame and time bookkeeping but is never stepped,
// played back or evaluated.
#include "fluid/frame.h"

#include <cmath>

#include "fluid/effectors.h"
#include "fluid/fast_kernels.h"
#include "fluid/solver.h"
#include "fluid/surface_io.h"

namespace {

// (c - min) / cell + 0.5 truncated toward zero, when that lands in
// 0 .. last; decided in double so that a NaN or a huge coordinate is simply
// outside.
[[gnu::always_inline]] inline bool cellIndex(double c, double min, double cell, int last, int &index) {
    const double q = (c - min) / cell + 0.5;
    if (!(q > -1.0 && q < double(last) + 1.0)) return false;
    index = int(q);
    return true;
}

void playback(FluidInstance *inst, int f) {
    if (!inst->surfaceStream) {
        openSurfaceInput(inst);
        readSurfaceRecord(inst);
    }
    if (f < inst->FirstFrame || f > inst->LastFrame) return;
    if (inst->nextStoredFrame >= 0 && inst->nextStoredFrame > f) {
        // Going back: read again from the first record.
        openSurfaceInput(inst);
        readSurfaceRecord(inst);
    }
    while (inst->nextStoredFrame >= 0 && inst->nextStoredFrame < f) readSurfaceRecord(inst);
}

void live(FluidInstance *inst, int f, double T) {
    if (f < inst->FirstFrame) return;
    if (f == inst->FirstFrame) {
        inst->prevTime = T;
        inst->time = T;
        clearState(inst);
        solverStep(inst);
        return;
    }
    const int steps = inst->StepsPerFrame;
    if (steps == 0) {
        inst->prevTime = inst->time;
        return;
    }
    const double dt = (T - inst->prevTime) / steps;
    if (dt < 0.0 || dt > inst->MaxStep || std::isnan(dt)) {
        inst->prevTime = inst->time;
        return;
    }
    if (steps < 0) return;
    solverSteps(inst, steps, dt);
}

void gatherEffectors(FluidInstance *inst) {
    inst->effectors.effectorCount = 0;
    if (inst->hooks.gatherEffectors) inst->hooks.gatherEffectors(inst->hooks.context, inst);
}

} // namespace

void solverStep(FluidInstance *inst) noexcept {
    if (!hasBuffers(inst)) return;
    gatherEffectors(inst); // may call the host: stays on this thread
    // Pressure, flows and heights in one pass over the rows.
    fastStepPasses(inst);
}

void solverSteps(FluidInstance *inst, int steps, double dt) noexcept {
    if (!hasBuffers(inst)) {
        for (int s = 0; s < steps; ++s) {
            inst->prevTime = inst->time;
            inst->time = inst->time + dt;
        }
        return;
    }
    EffectorTable tables[kMaxStepRun];
    StepPlan plans[kMaxStepRun];
    for (int s = 0; s < steps;) {
        const int n = steps - s < kMaxStepRun ? steps - s : kMaxStepRun;
        // The host is asked for each step's effectors in turn, on this thread.
        for (int j = 0; j < n; ++j) {
            inst->prevTime = inst->time;
            inst->time = inst->time + dt;
            gatherEffectors(inst);
            tables[j] = inst->effectors;
            plans[j] = {inst->prevTime, inst->time, &tables[j]};
        }
        fastStepRun(inst, plans, n);
        s += n;
    }
}

void solverStepReference(FluidInstance *inst) noexcept {
    if (!hasBuffers(inst)) return;
    gatherEffectors(inst);
    applyEffectorPressureReference(inst);
    updateFlowsReference(inst);
    updateHeightsReference(inst);
}

namespace {

// Every point's first work, inline: a call passes both coordinates on the
// stack in the 32-bit build.
[[gnu::always_inline]] inline bool locateAt(FluidInstance *inst, double x, double z) {
    if (!cellIndex(x, inst->MinX, inst->cellDX, inst->nodesX - 2, inst->sampleCol)) return false;
    return cellIndex(z, inst->MinZ, inst->cellDZ, inst->nodesZ - 2, inst->sampleRow);
}

} // namespace

bool locatePoint(FluidInstance *inst, double x, double z) noexcept { return locateAt(inst, x, z); }

void advanceFluid(FluidInstance *inst, int f, double T) noexcept {
    const bool playing = (inst->Flags & kFlagPlayback) != 0;
    // Without buffers there is nothing to show: playback would read records
    // into a buffer that is not there.
    const bool able = hasBuffers(inst);

    if (f <= 0 || inst->frame < 0 || inst->frame > f) {
        inst->time = 0.0;
        inst->prevTime = 0.0;
        inst->frame = f;
        clearState(inst);
        solverStep(inst);
        if (playing && able) {
            openSurfaceInput(inst);
            readSurfaceRecord(inst);
        }
    }
    inst->frame = f;

    if (playing) {
        if (able) playback(inst, f);
    } else {
        live(inst, f, T);
    }
}

void displaceFluidPoint(FluidInstance *inst, const double source[3], double dest[3]) noexcept {
    if (!hasBuffers(inst)) return;
    if (inst->frame < inst->FirstFrame) return;

    dest[0] = source[0];
    dest[2] = source[2];
    if (!locateAt(inst, source[0], source[2])) {
        dest[1] = source[1];
        return;
    }
    const int col = inst->sampleCol;
    const int row = inst->sampleRow;
    const double *h = inst->height;

    if (inst->Flags & kFlagPlayback) {
        // One stored value per point, row stride GridX.
        dest[1] = h[std::size_t(row) * std::size_t(inst->GridX) + std::size_t(col)];
        return;
    }
    if (inst->Edge > kEdgeThreshold && (col == 0 || col == inst->nodesX - 2 || row == 0 || row == inst->nodesZ - 2)) {
        dest[1] = source[1];
        return;
    }
    const std::size_t nx = std::size_t(inst->nodesX);
    const std::size_t i = std::size_t(row) * nx + std::size_t(col);
    // The rest level is Y = 0 whatever the object's own Y.
    dest[1] = (((h[i + 1] + h[i + nx + 1]) + h[i]) + h[i + nx]) * inst->WaveScale * 0.25;
}
