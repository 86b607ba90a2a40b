/*
 * Runs one fluid item's precalculation with a checkpoint every few frames, or takes such a run up
 * from its last good one. precalculate() fills a Keeper and passes it along as the context of
 * frameDone(), which flushes the outputs, extends their marks and writes the state. On a resume
 * the saved settings, frame duration, grid and effectors must match the scene before
 * prepareOutput() cuts the temporary files back to the marks; then the state is restored and the
 * run goes on at the next frame. The checkpoints are removed once the outcome is Written.
 */
#include "tool/resume/run.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fluid/output_file.h"
#include "fluid/precalc.h"
#include "plugin/host_services.h"
#include "plugin/panels/precalc_panel.h"
#include "plugin/records.h"
#include "tool/resume/checkpoint.h"

extern "C" const ModuleDescriptor _mod_descrip;

namespace fs = std::filesystem;

namespace resume {

namespace {

void say(const std::string &line) {
    std::fprintf(stderr, "ondara: %s\n", line.c_str());
    std::fflush(stderr);
}

// What the checkpoints of one run need between frames.
struct Keeper {
    FluidInstance *inst = nullptr;
    std::vector<std::string> settings;
    int every = 0;
    bool surface = false;
    std::string path;
    FileMark surfaceMark, velocityMark;
    bool failed = false; // said once; the run goes on without
};

void frameDone(void *context, int f) {
    auto *k = static_cast<Keeper *>(context);
    // Frames count from 0: with every = 10 and LastFrame = 30, checkpoints follow frames 9 and 19.
    // Frame 29 gets none because it ends the run.
    if (k->failed || k->every <= 0 || (f + 1) % k->every != 0 || f + 1 >= k->inst->LastFrame) return;
    FluidInstance *inst = k->inst;
    std::string error;
    // Must come first: extendMark() opens the file anew and would miss bytes still buffered,
    // leaving the mark short of the state saved with it.
    bool ok = flushPrecalcOutput(inst);
    if (!ok) error = "the output could not be written";
    if (ok && k->surface && inst->surfacePending) ok = extendMark(inst->surfacePending->temp, k->surfaceMark, error);
    if (ok && inst->velocityPending) ok = extendMark(inst->velocityPending->temp, k->velocityMark, error);
    if (ok) {
        Checkpoint c = capture(inst, k->settings, frameDuration, k->surfaceMark, k->velocityMark);
        c.every = k->every;
        ok = writeCheckpoint(k->path, c, error);
    }
    if (!ok) {
        say("warning: no more checkpoints: " + error);
        k->failed = true;
    }
}

// The first line where the two settings blocks differ, said for a person.
std::string settingsDifference(const std::vector<std::string> &saved, const std::vector<std::string> &now) {
    // Runs to the end of the longer block, so an added or missing line counts as a difference. An
    // empty result means the blocks are equal.
    for (std::size_t i = 0; i < saved.size() || i < now.size(); ++i) {
        const std::string a = i < saved.size() ? saved[i] : "(no line)";
        const std::string b = i < now.size() ? now[i] : "(no line)";
        if (a != b) return "the checkpoint was made with \"" + a + "\", the scene has \"" + b + "\"";
    }
    return {};
}

// Compares bits, not values, so 0.0 and -0.0 differ: a resumed run must start from the same bytes.
// Entries past effectorCount are ignored.
bool sameEffectors(const EffectorTable &a, const EffectorTable &b) {
    if (a.effectorCount != b.effectorCount) return false;
    for (int j = 0; j < a.effectorCount; ++j)
        if (std::memcmp(a.effectorPos[j], b.effectorPos[j], sizeof a.effectorPos[j]) != 0 ||
            std::memcmp(&a.effectorPressure[j], &b.effectorPressure[j], sizeof(double)) != 0)
            return false;
    return true;
}

// Makes the temporary file of `name` hold exactly the mark's bytes: the
// killed run's temporary file cut back, or, after an abort put them in
// place, the first bytes of the file itself.
bool prepareOutput(const char *name, const FileMark &mark, const char *what, std::string &why) {
    OutputFile out;
    if (!resolveOutput(name, out)) {
        why = std::string("the ") + what + " " + name + " cannot be written";
        return false;
    }
    std::error_code ec;
    if (beginsWith(out.temp, mark)) {
        // Drops what the killed run wrote after the checkpoint; those frames are computed again.
        fs::resize_file(out.temp, mark.bytes, ec);
        if (!ec) return true;
    } else if (beginsWith(out.target, mark)) {
        // copy_file() fails when its destination exists, so a temporary file that did not match
        // has to go first.
        fs::remove(out.temp, ec);
        fs::copy_file(out.target, out.temp, ec);
        if (!ec) fs::resize_file(out.temp, mark.bytes, ec);
        if (!ec) return true;
        fs::remove(out.temp, ec);
    }
    why = std::string("the ") + what + " " + out.target + " no longer holds the frames the checkpoint kept";
    return false;
}

} // namespace

const ModuleDescriptor *linkedModule() noexcept { return &_mod_descrip; }

// False means that a resume was refused. A run that fails or is aborted still gives true, so the
// result does not tell whether the files were written.
bool precalculate(host::Host &host, host::Instance &handle, const Options &options) {
    host.makeCurrent();
    FluidInstance *inst = &handle.as<FluidRecord>()->fluid;
    const auto *svc = static_cast<const HostPanelServices *>(host::Host::globalLookup(host::kPanelServices, 0));
    const bool surface = (inst->Flags & kFlagPrecalcSurface) != 0;
    const bool velocities = (inst->Flags & kFlagRecordVelocities) != 0;

    Keeper keeper;
    keeper.inst = inst;
    keeper.settings = handle.save();
    keeper.every = options.every;
    keeper.surface = surface;
    {
        OutputFile out;
        // The checkpoint is named after the surface file when there is one, else after the
        // velocity file. A resume has to make the same choice to find it.
        const char *beside = surface ? inst->SurfaceFilename : inst->VelocityFilename;
        keeper.path = checkpointPath(resolveOutput(beside, out) ? out.target : std::string(beside));
    }

    if (!options.resume) {
        // A fresh run drops old checkpoints, so that a later --resume cannot pick up one from an
        // earlier run.
        removeCheckpoint(keeper.path);
        if (!beginPrecalculation(inst, surface)) return true; // the box said why
        computeGrid(inst);
        allocateBuffers(inst);
        const PrecalcOutcome outcome =
            precalculateWithStatus(inst, svc, surface, velocities, nullptr, frameDone, &keeper);
        if (outcome == PrecalcOutcome::Written)
            removeCheckpoint(keeper.path);
        else if (options.every > 0 && fs::exists(keeper.path))
            say("the run can be taken up again with --resume");
        return true;
    }

    // The last good checkpoint: the newest, else the one before it.
    Checkpoint c;
    std::string why, whyPrev;
    // The older checkpoint's marks cover shorter prefixes of the same files, so falling back to it
    // costs only the frames between the two.
    if (!readCheckpoint(keeper.path, c, why) && !readCheckpoint(keeper.path + ".prev", c, whyPrev)) {
        say("cannot resume: " + why + (whyPrev.empty() ? "" : "; " + whyPrev));
        return false;
    }
    const auto refuse = [](const std::string &reason) {
        say("cannot resume: " + reason);
        return false;
    };
    const std::string differs = settingsDifference(c.settings, keeper.settings);
    if (!differs.empty()) return refuse(differs);
    // Compared by bits, as the slightest difference in the step would change the results.
    if (std::memcmp(&c.frameDuration, &frameDuration, sizeof(double)) != 0)
        return refuse("the checkpoint was made at another frame rate");
    computeGrid(inst);
    allocateBuffers(inst);
    // Has to pass before restore(), which copies by the instance's sizes.
    if (!hasBuffers(inst) || c.nodesX != inst->nodesX || c.nodesZ != inst->nodesZ)
        return refuse("the checkpoint's grid is " + std::to_string(c.nodesX) + " x " + std::to_string(c.nodesZ) +
                      " nodes, the scene's " + std::to_string(inst->nodesX) + " x " + std::to_string(inst->nodesZ));
    // The run goes on at c.frame + 1, which must lie before LastFrame: with LastFrame = 60, frame
    // 58 is the last one accepted.
    if (c.frame < 0 || c.frame + 1 >= inst->LastFrame) return refuse("the checkpoint's frame is out of the run");
    // The effectors as the scene has them at the checkpoint's time must be
    // the ones the run saw there.
    inst->time = c.time;
    // Cleared first, so that without a hook the scene counts as having no effectors.
    inst->effectors.effectorCount = 0;
    if (inst->hooks.gatherEffectors) inst->hooks.gatherEffectors(inst->hooks.context, inst);
    if (!sameEffectors(inst->effectors, c.effectors))
        return refuse("the scene's effectors differ from the checkpoint's at frame " + std::to_string(c.frame));

    // The output files are touched only after the comparisons above have passed, so a refusal
    // there leaves them as they were.
    if (!prepareOutput(inst->VelocityFilename, c.velocity, "velocity file", why)) return refuse(why);
    if (surface && !prepareOutput(inst->SurfaceFilename, c.surface, "surface file", why)) return refuse(why);
    if (!resumePrecalculation(inst, surface)) return true; // the box said why

    // Also overwrites the time and the effector table that the check above put into the instance.
    restore(c, inst);
    // Checkpoints go on as the first run kept them, unless told otherwise.
    if (keeper.every <= 0) keeper.every = c.every;
    // Going on from the saved marks spares frameDone() from hashing the earlier frames again.
    keeper.surfaceMark = c.surface;
    keeper.velocityMark = c.velocity;
    say("resuming " + std::string(surface ? inst->SurfaceFilename : inst->VelocityFilename) + " after frame " +
        std::to_string(c.frame));
    PrecalcStart start;
    start.frame = c.frame + 1;
    const PrecalcOutcome outcome = precalculateWithStatus(inst, svc, surface, velocities, &start, frameDone, &keeper);
    // After another outcome the checkpoint stays, so the run can be resumed once more.
    if (outcome == PrecalcOutcome::Written) removeCheckpoint(keeper.path);
    return true;
}

} // namespace resume
