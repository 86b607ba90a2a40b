// The precalculation's frames written on a thread of their own: the same
// bytes in both files as writing them between the frames, whole frames in
// the files whenever flushPrecalcOutput returns, and an abort that keeps
// every frame computed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cache/surface_file.h"
#include "fluid/fluid_instance.h"
#include "fluid/output_file.h"
#include "fluid/precalc.h"
#include "fluid_instance_ptr.h"
#include "tests/precalc_test_util.h"

using namespace precalc_test;

namespace {

// Two effectors crossing the grid, so that the surface moves and cells splash.
void gather(void *, FluidInstance *inst) {
    // Positions depend on the instance's time alone, so an inline and a threaded run of the same
    // shape meet the same effectors and their files can be compared byte for byte. At t = 0.2 the
    // first stands at x = 1 + 4 = 5 and the second at z = 1 + 3 = 4, both inside the 12 x 6 area
    // set up in precalc.
    const double t = inst->time;
    EffectorTable &e = inst->effectors;
    e.effectorCount = 2;
    e.effectorPos[0][0] = 1.0 + 20.0 * t;
    e.effectorPos[0][1] = 0.0;
    e.effectorPos[0][2] = 3.0;
    e.effectorPressure[0] = 10000.0;
    e.effectorPos[1][0] = 9.0;
    e.effectorPos[1][1] = 0.1;
    e.effectorPos[1][2] = 1.0 + 15.0 * t;
    e.effectorPressure[1] = -6000.0;
}

// firstFrame is the first frame that gets a record and lastFrame is exclusive: 5 to 16 writes
// frames 5 to 15, 11 records. Frames before firstFrame are still computed and reported.
struct RunShape {
    int gridX, gridZ;
    double edge;
    int firstFrame, lastFrame;
    int abortBefore; // the frame before which the run is aborted, or -1
};

// Context of both callbacks. frames counts the calls of frameDone and drives abortAt; problem
// keeps the first failure only, since frameDone sets it just while it is empty.
struct Watch {
    FluidInstance *inst;
    PrecalcWriting writing;
    const RunShape *run;
    int frames = 0;
    std::string problem;
};

void frameDone(void *context, int f) {
    auto *w = static_cast<Watch *>(context);
    ++w->frames;
    FluidInstance *inst = w->inst;
    // A non-null frameWriter stands for the writing thread. Any mode but Inline counts as
    // expecting it, so a run in Auto on a small grid has to be watched as Inline.
    const bool threaded = inst->frameWriter != nullptr;
    if (threaded != (w->writing != PrecalcWriting::Inline) && w->problem.empty())
        w->problem = "frame " + std::to_string(f) + ": the writing thread is " + (threaded ? "there" : "missing");
    // Flushing only at frames 1, 4, 7 and so on leaves stretches in which frames may still be
    // waiting to be written.
    if (f % 3 != 1) return;
    // A checkpoint's view: every frame so far whole in the temporary files.
    if (!flushPrecalcOutput(inst) && w->problem.empty()) w->problem = "flush failed at frame " + std::to_string(f);
    // With firstFrame 5, frame 4 expects the header alone and frame 7 expects 7 - 5 + 1 = 3
    // records.
    const std::uint64_t written = f >= w->run->firstFrame ? std::uint64_t(f - w->run->firstFrame + 1) : 0;
    const std::uint64_t want =
        cache::kSurfaceHeaderBytes + written * cache::surfaceRecordBytes(inst->GridX, inst->GridZ);
    // The size is taken from the pending temporary file, as the run has not finished yet.
    const std::uint64_t size = std::filesystem::file_size(inst->surfacePending->temp);
    if (size != want && w->problem.empty())
        w->problem = "frame " + std::to_string(f) + ": " + std::to_string(size) + " bytes, not " + std::to_string(want);
}

// Counts finished frames from frame 0, not from firstFrame: with abortBefore 9 the run stops once
// frames 0 to 8 are done. The test for >= 0 keeps -1 from ever aborting.
bool abortAt(void *context) {
    auto *w = static_cast<Watch *>(context);
    return w->run->abortBefore >= 0 && w->frames == w->run->abortBefore;
}

struct Files {
    PrecalcOutcome outcome;
    Bytes surface, velocity;
};

// Runs one whole precalculation on a fresh instance and returns its outcome with the bytes of both
// files. The names differ by mode, so the two runs of a case do not write over each other.
Files precalc(const RunShape &r, PrecalcWriting writing) {
    InstancePtr inst = newInstance();
    FluidInstance *f = inst.get();
    f->hooks.gatherEffectors = gather;
    f->MinX = 0.0;
    f->MaxX = 12.0;
    f->MinZ = 0.0;
    f->MaxZ = 6.0;
    f->GridX = r.gridX;
    f->GridZ = r.gridZ;
    f->Edge = r.edge;
    f->Threshold = 0.05;
    f->StepsPerFrame = 4;
    f->FirstFrame = r.firstFrame;
    f->LastFrame = r.lastFrame;
    const std::string name = writing == PrecalcWriting::Inline ? "inline" : "threaded";
    std::snprintf(f->SurfaceFilename, kTextField, "%s.fsf", name.c_str());
    std::snprintf(f->VelocityFilename, kTextField, "%s.vel", name.c_str());
    // The grid and buffers follow from the settings above, so both calls come after them and
    // before the precalculation begins.
    computeGrid(f);
    allocateBuffers(f);
    // A refused start returns Failed with empty files, which no case in the table expects.
    Files out{PrecalcOutcome::Failed, {}, {}};
    if (!beginPrecalculation(f, true)) return out;
    // The control holds a bare pointer to w, and w one to r, so both must outlive the call to
    // precalculate.
    Watch w{f, writing, &r, 0, {}};
    PrecalcControl c;
    c.aborted = abortAt;
    c.frameDone = frameDone;
    c.context = &w;
    c.writing = writing;
    out.outcome = precalculate(f, 1.0 / 30.0, true, true, c);
    EXPECT_EQ(w.problem, "");
    // The writer must be gone when precalculate returns, after an abort as well as after a full
    // run.
    EXPECT_EQ(f->frameWriter, nullptr);
    out.surface = readFile(name + ".fsf");
    out.velocity = readFile(name + ".vel");
    return out;
}

class PrecalcWriter : public ScratchDir {};

} // namespace

TEST_F(PrecalcWriter, WritesTheBytesOfInlineWriting) {
    static_assert(160 * 120 >= kThreadedWritePoints, "the grids below must take the thread");
    const struct {
        const char *what;
        RunShape run;
        PrecalcWriting writing;
        PrecalcOutcome outcome;
    } cases[] = {
        {"above the threshold", {160, 120, 0.0, 0, 14, -1}, PrecalcWriting::Auto, PrecalcOutcome::Written},
        {"with a border, from frame 5", {161, 119, 0.9, 5, 16, -1}, PrecalcWriting::Auto, PrecalcOutcome::Written},
        {"aborted before frame 9", {160, 120, 0.0, 2, 30, 9}, PrecalcWriting::Auto, PrecalcOutcome::Aborted},
        {"a small grid on the thread", {23, 17, 0.3, 0, 12, -1}, PrecalcWriting::Threaded, PrecalcOutcome::Written},
    };
    for (const auto &c : cases) {
        const Files inl = precalc(c.run, PrecalcWriting::Inline);
        const Files thr = precalc(c.run, c.writing);
        EXPECT_EQ(inl.outcome, c.outcome) << c.what;
        EXPECT_EQ(thr.outcome, c.outcome) << c.what;
        // Records expected: 14 - 0 = 14 for the first case, 9 - 2 = 7 for the aborted one, whose
        // frames 2 to 8 must all be kept.
        const int frames = (c.run.abortBefore >= 0 ? c.run.abortBefore : c.run.lastFrame) - c.run.firstFrame;
        EXPECT_EQ(inl.surface.size(), cache::kSurfaceHeaderBytes +
                                          std::uint64_t(frames) * cache::surfaceRecordBytes(c.run.gridX, c.run.gridZ))
            << c.what;
        // The floor is 28 + 5200 = 5228 bytes. Without it, two nearly empty velocity files would
        // match and prove little.
        EXPECT_GT(inl.velocity.size(), 28u + 52u * 100u) << c.what; // cells splashed
        // Comparing inside EXPECT_TRUE makes a mismatch print the case's name instead of the file
        // contents.
        EXPECT_TRUE(inl.surface == thr.surface) << c.what;
        EXPECT_TRUE(inl.velocity == thr.velocity) << c.what;
    }
}

TEST_F(PrecalcWriter, SmallGridsWriteInline) {
    // Auto below the threshold: frameDone checks that no thread runs.
    const RunShape r{40, 30, 0.0, 0, 6, -1};
    EXPECT_LT(40 * 30, kThreadedWritePoints);
    InstancePtr inst = newInstance();
    FluidInstance *f = inst.get();
    f->GridX = r.gridX;
    f->GridZ = r.gridZ;
    f->FirstFrame = r.firstFrame;
    f->LastFrame = r.lastFrame;
    computeGrid(f);
    allocateBuffers(f);
    ASSERT_TRUE(beginPrecalculation(f, true));
    // The watch expects Inline while c.writing keeps its default, so the choice of mode is left to
    // precalculate.
    Watch w{f, PrecalcWriting::Inline, &r, 0, {}};
    PrecalcControl c;
    c.frameDone = frameDone;
    c.context = &w;
    EXPECT_EQ(precalculate(f, 1.0 / 30.0, true, true, c), PrecalcOutcome::Written);
    EXPECT_EQ(w.problem, "");
    // Frames 0 to 5 were reported. Without this count an empty problem could also mean that
    // frameDone never ran.
    EXPECT_EQ(w.frames, 6);
}
