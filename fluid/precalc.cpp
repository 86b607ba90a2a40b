#include "fluid/precalc.h"

#include <cstdio>
#include <new>

#include "cache/surface_file.h"
#include "fluid/frame.h"
#include "fluid/frame_writer.h"
#include "fluid/output_file.h"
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

// What a run that cannot succeed is told before its first frame: no
// buffers, a frame too long to be aborted, a run of hours, or a surface
// file bigger than its disk.
bool runCanSucceed(const FluidInstance *inst, bool writeSurface) {
    if (!hasBuffers(inst)) return false;
    if (precalcFrameWork(inst) > kMaxPrecalcFrameWork) return false;
    if (precalcWork(inst) > kMaxPrecalcWork) return false;
    if (writeSurface && !roomFor(inst->SurfaceFilename, precalcSurfaceBytes(inst))) return false;
    return true;
}

// Writes what is queued and ends the frames' thread; the streams are the
// stepping thread's again.
void stopWriter(FluidInstance *inst) {
    delete inst->frameWriter;
    inst->frameWriter = nullptr;
}

// The writing thread, when the run should and can have one.
void startWriter(FluidInstance *inst, bool writeSurface, bool writeVelocities, PrecalcWriting writing) {
    stopWriter(inst);
    if (writing == PrecalcWriting::Inline || inst->FirstFrame >= inst->LastFrame) return;
    if (writing == PrecalcWriting::Auto && double(inst->GridX) * double(inst->GridZ) < kThreadedWritePoints) return;
    std::FILE *surface = writeSurface ? inst->surfaceStream : nullptr;
    std::FILE *velocity = writeVelocities ? inst->velocityOut : nullptr;
    const std::size_t bytes = std::size_t(cache::surfaceRecordBytes(inst->GridX, inst->GridZ));
    inst->frameWriter = FrameWriter::start(surface, velocity, bytes);
}

// The current frame's records: encoded here and handed to the writing
// thread, or written here without one. Out of memory for a frame's bytes,
// the frames before it are written and the run goes on without the thread.
void writeFrame(FluidInstance *inst, bool writeSurface, bool writeVelocities) {
    if (FrameWriter *w = inst->frameWriter) {
        FrameBytes &b = w->next();
        try {
            if (writeSurface && inst->surfaceStream)
                encodeSurfaceRecord(inst, b.surface);
            else
                b.surface.clear();
            if (writeVelocities && inst->velocityOut)
                encodeVelocityEvents(inst, b.velocity);
            else
                b.velocity.clear();
            w->queue();
            return;
        } catch (...) {
            stopWriter(inst);
        }
    }
    if (writeSurface) writeSurfaceRecord(inst);
    if (writeVelocities) writeVelocityEvents(inst);
}

void closingState(FluidInstance *inst) {
    inst->prevTime = 0.0;
    inst->time = 0.0;
    clearState(inst);
    solverStep(inst);
}

} // namespace

double precalcFrameWork(const FluidInstance *inst) noexcept {
    const double steps = inst->StepsPerFrame > 0 ? double(inst->StepsPerFrame) : 0.0;
    return (steps + 1.0) * (double(gridNodeCount(inst)) + 64.0);
}

double precalcWork(const FluidInstance *inst) noexcept {
    const double frames = inst->LastFrame > 0 ? double(inst->LastFrame) : 0.0;
    return frames * precalcFrameWork(inst);
}

double precalcSurfaceBytes(const FluidInstance *inst) noexcept {
    const double first = inst->FirstFrame > 0 ? double(inst->FirstFrame) : 0.0;
    const double frames = double(inst->LastFrame) > first ? double(inst->LastFrame) - first : 0.0;
    return double(cache::kSurfaceHeaderBytes) + frames * double(cache::surfaceRecordBytes(inst->GridX, inst->GridZ));
}

bool beginPrecalculation(FluidInstance *inst, bool writeSurface) noexcept {
    // One file for both would be written twice over: refused before
    // anything is opened.
    if (writeSurface && sameOutput(FieldName(inst->SurfaceFilename).text, FieldName(inst->VelocityFilename).text)) {
        reportStatus(inst, CacheFile::Velocity, CacheStatus::CannotOpen);
        return false;
    }
    abandonOutput(inst->velocityPending);
    inst->velocityPending = newOutput(FieldName(inst->VelocityFilename).text);
    if (!inst->velocityPending) {
        reportStatus(inst, CacheFile::Velocity, CacheStatus::CannotOpen);
        return false;
    }
    if (openVelocityOutput(inst, inst->velocityPending->temp.c_str()) != 0) {
        abandonOutput(inst->velocityPending);
        return false;
    }
    return true;
}

namespace {

// The pending output for `name`, its temporary file (which must exist)
// opened for appending; null when it cannot be.
OutputFile *reopenOutput(const char *name, std::FILE *&stream) {
    OutputFile *p = new (std::nothrow) OutputFile;
    if (p && resolveOutput(name, *p)) {
        if (stream) std::fclose(stream);
        stream = nullptr;
        // Appending would create a missing file: the earlier frames must be there.
        std::FILE *probe = std::fopen(p->temp.c_str(), "rb");
        if (probe) {
            std::fclose(probe);
            stream = std::fopen(p->temp.c_str(), "ab");
        }
        if (stream) return p;
    }
    delete p;
    return nullptr;
}

} // namespace

bool resumePrecalculation(FluidInstance *inst, bool writeSurface) noexcept {
    if (writeSurface && sameOutput(FieldName(inst->SurfaceFilename).text, FieldName(inst->VelocityFilename).text)) {
        reportStatus(inst, CacheFile::Velocity, CacheStatus::CannotOpen);
        return false;
    }
    abandonOutput(inst->velocityPending);
    abandonOutput(inst->surfacePending);
    inst->velocityPending = reopenOutput(FieldName(inst->VelocityFilename).text, inst->velocityOut);
    if (!inst->velocityPending) {
        reportStatus(inst, CacheFile::Velocity, CacheStatus::CannotOpen);
        return false;
    }
    if (!writeSurface) return true;
    inst->surfacePending = reopenOutput(FieldName(inst->SurfaceFilename).text, inst->surfaceStream);
    if (!inst->surfacePending) {
        reportStatus(inst, CacheFile::Surface, CacheStatus::CannotOpen);
        closeOutput(inst->velocityOut);
        // Not abandoned: the earlier run's frames stay for another try.
        delete inst->velocityPending;
        inst->velocityPending = nullptr;
        return false;
    }
    return true;
}

bool flushPrecalcOutput(FluidInstance *inst) noexcept {
    if (inst->frameWriter) inst->frameWriter->drain();
    bool ok = true;
    for (std::FILE *f : {inst->surfacePending ? inst->surfaceStream : nullptr, inst->velocityOut})
        if (f) ok = std::fflush(f) == 0 && std::ferror(f) == 0 && ok;
    return ok;
}

PrecalcOutcome precalculate(FluidInstance *inst, double frameDuration, bool writeSurface, bool writeVelocities,
                            const PrecalcControl &control, const PrecalcStart *start) noexcept {
    if (!runCanSucceed(inst, writeSurface)) {
        if (control.framesDone) control.framesDone(control.context);
        closingState(inst);
        if (inst->surfaceStream) std::fclose(inst->surfaceStream); // playback
        inst->surfaceStream = nullptr;
        closeOutput(inst->velocityOut);
        abandonOutput(inst->velocityPending);
        return PrecalcOutcome::Failed;
    }
    bool failed = false;

    const double stepLength = frameDuration / inst->StepsPerFrame;
    if (!start) {
        inst->prevTime = 0.0;
        inst->time = 0.0;
        clearState(inst);
        solverStep(inst);
    }

    bool surfaceOpen = false;
    if (writeSurface && start) {
        surfaceOpen = inst->surfacePending && inst->surfaceStream;
        if (!surfaceOpen) failed = true;
    } else if (writeSurface) {
        abandonOutput(inst->surfacePending);
        inst->surfacePending = newOutput(FieldName(inst->SurfaceFilename).text);
        if (inst->surfacePending) {
            surfaceOpen = openSurfaceOutput(inst, inst->surfacePending->temp.c_str()) == 0;
            if (!surfaceOpen) abandonOutput(inst->surfacePending);
        } else {
            // Refused before opening: what it names is not a file.
            if (inst->surfaceStream) std::fclose(inst->surfaceStream);
            inst->surfaceStream = nullptr;
            reportStatus(inst, CacheFile::Surface, CacheStatus::CannotOpen);
        }
        if (!surfaceOpen) failed = true;
    }

    startWriter(inst, writeSurface, writeVelocities, control.writing);
    bool aborted = false;
    for (int f = start ? start->frame : 0; f < inst->LastFrame; ++f) {
        if (control.aborted && control.aborted(control.context)) {
            aborted = true;
            break;
        }
        if (control.frameStarted) control.frameStarted(control.context, f);
        inst->frame = f;
        solverSteps(inst, inst->StepsPerFrame, stepLength);
        if (f >= inst->FirstFrame) writeFrame(inst, writeSurface, writeVelocities);
        if (control.frameDone) control.frameDone(control.context, f);
    }
    stopWriter(inst);

    if (control.framesDone) control.framesDone(control.context);
    closingState(inst);

    // Each file was written under a temporary name; the old files are
    // replaced only when both new ones are whole (an abort keeps the frames
    // finished), and otherwise stay as they were.
    bool whole = true;
    if (surfaceOpen) {
        whole = closeOutput(inst->surfaceStream) && whole;
    } else if (inst->surfaceStream) { // a playback stream left open
        std::fclose(inst->surfaceStream);
        inst->surfaceStream = nullptr;
    }
    whole = closeOutput(inst->velocityOut) && whole;
    if (!whole) {
        abandonOutput(inst->surfacePending);
        abandonOutput(inst->velocityPending);
        return PrecalcOutcome::Failed;
    }
    if (surfaceOpen && !finishOutput(inst->surfacePending, true)) {
        abandonOutput(inst->velocityPending);
        return PrecalcOutcome::Failed;
    }
    if (!finishOutput(inst->velocityPending, true)) failed = true;

    if (failed) return PrecalcOutcome::Failed;
    return aborted ? PrecalcOutcome::Aborted : PrecalcOutcome::Written;
}
