// The stability analysis of tool/stability.h: the grid and damping it
// derives against the module's own, the bound, the StepsPerFrame and
// Damping suggestions at the edge of it, the live step lengths, file sizes
// and the scene checks; and the watchers that stop a diverging run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/solver.h"
#include "support/harness.h"

#include "tool/stability/scene.h"

namespace {

using stability::FluidSettings;

FluidSettings pond(int steps = 10) {
    FluidSettings s;
    s.GridX = s.GridZ = 200;
    s.MaxX = s.MaxZ = 9.95; // cells of 0.05
    s.StepsPerFrame = steps;
    return s;
}

bool hasWarning(const stability::Report &r, const std::string &part) {
    for (const auto &w : r.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(StabilityAnalysis, GridAndDampingAreTheModules) {
    struct Row {
        int gridX, gridZ;
        double maxX, maxZ, edge, damping, edgeDamping;
    };
    const Row rows[] = {
        {4, 4, 3.0, 3.0, 0.0, 1.0, 10.0},    {10, 10, 9.0, 9.0, 2.4, 1.0, 10.0},
        {10, 7, 9.0, 3.0, 2.5, 2.0, 0.5},    {10, 10, 9.0, 9.0, 10.0, 1.0, 40.0},
        {3, 12, 1.0, 5.5, 0.7, 100.0, 10.0}, {25, 25, 2.4, 2.4, 0.00011, 1.0, -3.0},
        {2, 2, 1.0, 1.0, 5.0, 1.0, 10.0},    {16, 9, -3.0, 2.0, 0.4, 0.0, 10.0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.gridX) + " x " + std::to_string(row.gridZ) + ", Edge " +
                     std::to_string(row.edge));
        FluidSettings s;
        s.GridX = row.gridX;
        s.GridZ = row.gridZ;
        s.MaxX = row.maxX;
        s.MaxZ = row.maxZ;
        s.Edge = row.edge;
        s.Damping = row.damping;
        s.EdgeDamping = row.edgeDamping;
        FluidInstance inst;
        inst.GridX = s.GridX;
        inst.GridZ = s.GridZ;
        inst.MaxX = s.MaxX;
        inst.MaxZ = s.MaxZ;
        inst.Edge = s.Edge;
        inst.Damping = s.Damping;
        inst.EdgeDamping = s.EdgeDamping;
        computeGrid(&inst);
        const stability::Grid g = stability::deriveGrid(s);
        EXPECT_EQ(g.nodesX, inst.nodesX);
        EXPECT_EQ(g.nodesZ, inst.nodesZ);
        EXPECT_EQ(g.cellDX, inst.cellDX);
        EXPECT_EQ(g.cellDZ, inst.cellDZ);
        EXPECT_EQ(g.edgeCellsX, inst.edgeCellsX);
        EXPECT_EQ(g.edgeCellsZ, inst.edgeCellsZ);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int v = 0; v < g.nodesZ; ++v)
            for (int u = 0; u < g.nodesX; ++u) {
                const double d = dampingAt(&inst, u, v);
                EXPECT_EQ(stability::nodeDamping(s, g, u, v), d) << u << ", " << v;
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        const stability::Bound b = stability::stepBound(s);
        if (row.maxX > 0.0) {
            ASSERT_TRUE(b.analysable) << b.reason;
            // Found along the axes, without visiting every node.
            EXPECT_EQ(b.leastDamping, lo);
            EXPECT_EQ(b.mostDamping, hi);
        } else {
            EXPECT_FALSE(b.analysable);
        }
    }
}

TEST(StabilityAnalysis, TheBoundInClosedForm) {
    // dt <= sqrt(0.001 d A / (g (2 + 4 / 1.414213562))).
    const double w = 2.0 + 4.0 / 1.414213562;
    EXPECT_DOUBLE_EQ(stability::stepBound(pond()).maxStep, std::sqrt(0.001 * 0.05 * 0.05 / (9.8 * w)));
    EXPECT_NEAR(stability::stepBound(pond()).maxStep, 2.29855e-4, 1e-9);
    EXPECT_NEAR(stability::stepBound(FluidSettings{}).maxStep, 4.59710e-3, 1e-8); // the defaults
    FluidSettings damped = pond();
    damped.Damping = 100.0;
    EXPECT_DOUBLE_EQ(stability::stepBound(damped).maxStep, 10.0 * stability::stepBound(pond()).maxStep);
    // The border's weaker damping is what counts.
    FluidSettings border = damped;
    border.Edge = 0.5;
    border.EdgeDamping = 4.0;
    EXPECT_DOUBLE_EQ(stability::stepBound(border).maxStep, 2.0 * stability::stepBound(pond()).maxStep);

    const stability::Verdict fast = stability::judge(stability::stepBound(pond()), 1.0 / 300.0);
    EXPECT_FALSE(fast.stable);
    EXPECT_NEAR(fast.ratio, 14.5019, 1e-4);
    EXPECT_NEAR(fast.growth, std::sqrt(0.999 + 9.8 * w / (300.0 * 300.0 * 0.0025)), 1e-12);
}

TEST(StabilityAnalysis, NoStepIsStableWithoutDampingOrWithTooMuch) {
    for (double d : {0.0, -1.0, 2000.0, 2500.0}) {
        SCOPED_TRACE(d);
        FluidSettings s = pond();
        s.Damping = d;
        const stability::Bound b = stability::stepBound(s);
        EXPECT_TRUE(b.analysable);
        EXPECT_EQ(b.maxStep, 0.0);
        EXPECT_FALSE(stability::judge(b, 1e-6).stable);
        EXPECT_FALSE(stability::stepsForPrecalc(s, 30.0).has_value());
        const stability::Report r = stability::analyse(s, {});
        EXPECT_TRUE(r.unstable());
        EXPECT_TRUE(hasWarning(r, d <= 0.0 ? "no step length is stable" : "reverses every flow")) << r.warnings[0];
        // Some damping still makes these steps stable.
        ASSERT_TRUE(r.precalcDamping.has_value());
        EXPECT_LT(*r.precalcDamping, 2000.0);
    }
    // Damping only on the border does not help the inside.
    FluidSettings s = pond();
    s.Damping = 0.0;
    s.Edge = 1.0;
    EXPECT_EQ(stability::stepBound(s).maxStep, 0.0);
}

TEST(StabilityAnalysis, StepsPerFrameAtTheEdgeOfTheBound) {
    struct Row {
        double cell, fps, damping;
        int expected; // 0: just the edge property
    };
    const Row rows[] = {
        {0.05, 30.0, 1.0, 146},  // the pond: (1/30) / 2.29855e-4 = 145.02
        {1.0, 30.0, 1.0, 8},     // the defaults: 7.25
        {0.05, 30.0, 100.0, 15}, // 14.502
        {0.05, 24.0, 1.0, 182},  // 181.27
        {0.01, 60.0, 5.0, 0},    {0.2, 25.0, 0.3, 0}, {3.0, 30.0, 1.0, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.cell) + " at " + std::to_string(row.fps) + " fps, damping " +
                     std::to_string(row.damping));
        FluidSettings s = pond();
        s.MaxX = s.MaxZ = row.cell * 199;
        s.Damping = row.damping;
        const stability::Bound b = stability::stepBound(s);
        const auto n = stability::stepsForPrecalc(s, row.fps);
        ASSERT_TRUE(n.has_value());
        if (row.expected) {
            EXPECT_EQ(*n, row.expected);
        }
        EXPECT_TRUE(stability::judge(b, stability::precalcStep(row.fps, *n)).stable);
        if (*n > 1) {
            EXPECT_FALSE(stability::judge(b, stability::precalcStep(row.fps, *n - 1)).stable);
        }

        // Live frames settle on the same step; the first ones are a little
        // longer but grow the ripples less than twofold here.
        const auto live = stability::stepsForLive(s, row.fps, 0, 60);
        ASSERT_TRUE(live.has_value());
        auto liveOk = [&](int steps) {
            const stability::LiveSteps l = stability::liveSteps(s, row.fps, 0, 60, steps);
            return stability::judge(b, l.usual).stable &&
                   stability::transientGrowth(b, l) <= stability::kTransientGrowth;
        };
        EXPECT_TRUE(liveOk(*live));
        if (*live > 1) {
            EXPECT_FALSE(liveOk(*live - 1));
        }
    }
}

TEST(StabilityAnalysis, LiveStepsFollowTheModulesTimes) {
    FluidSettings s; // 10 steps per frame, MaxStep 0.02, FirstFrame 0
    stability::LiveSteps l = stability::liveSteps(s, 30.0, 0, 60);
    ASSERT_TRUE(l.anyStep);
    ASSERT_GE(l.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(l.steps[0], (1.0 / 30.0) / 10);
    EXPECT_NEAR(l.steps[1], 0.0036667, 1e-7); // measured from the previous frame's last step
    EXPECT_EQ(l.largestFrame, 2);
    EXPECT_NEAR(l.usual, 1.0 / 300.0, 1e-9);
    EXPECT_FALSE(l.rejectedFrame.has_value());

    // Shown from frame 30 first: a step of 0.1 s, refused; the surface stands.
    l = stability::liveSteps(s, 30.0, 30, 60);
    ASSERT_TRUE(l.rejectedFrame.has_value());
    EXPECT_EQ(*l.rejectedFrame, 30);
    EXPECT_FALSE(l.anyStep);
    EXPECT_TRUE(hasWarning(stability::analyse(s, {30.0, 30, 60}), "stands still"));

    // From frame 3 the first step spans the whole 0.1 s since time 0: 0.01.
    l = stability::liveSteps(s, 30.0, 3, 60);
    EXPECT_DOUBLE_EQ(l.steps[0], (3.0 / 30.0) / 10);
    EXPECT_FALSE(l.rejectedFrame.has_value());

    // A step equal to MaxStep is taken.
    s.MaxStep = (3.0 / 30.0) / 10;
    EXPECT_FALSE(stability::liveSteps(s, 30.0, 3, 10).rejectedFrame.has_value());

    // FirstFrame 5: frames before it take no step, frame 6 the first ones.
    s = FluidSettings{};
    s.FirstFrame = 5;
    l = stability::liveSteps(s, 30.0, 0, 10);
    EXPECT_EQ(l.steps.size(), 5u);
    EXPECT_DOUBLE_EQ(l.steps[0], (6.0 / 30.0 - 5.0 / 30.0) / 10);

    // A negative FirstFrame restarts every frame up to 0: no lasting refusal.
    s.FirstFrame = -3;
    l = stability::liveSteps(s, 30.0, -3, 10);
    EXPECT_FALSE(l.rejectedFrame.has_value());
    EXPECT_TRUE(l.anyStep);

    // Playback takes no live step.
    s = FluidSettings{};
    s.Flags = 1;
    EXPECT_TRUE(stability::liveSteps(s, 30.0, 0, 60).playback);
}

TEST(StabilityAnalysis, LeastDampingIsWrittenAndStable) {
    const FluidSettings s = pond();
    const double dt = 1.0 / 300.0;
    const auto d = stability::dampingFor(s, dt);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(*d, 210.304826, 1e-9);
    FluidSettings t = s;
    t.Damping = *d;
    EXPECT_TRUE(stability::judge(stability::stepBound(t), dt).stable);
    t.Damping = *d - 1e-6;
    EXPECT_FALSE(stability::judge(stability::stepBound(t), dt).stable);

    // With a border, both coefficients have to reach it.
    t = s;
    t.Edge = 0.5;
    t.EdgeDamping = 10.0;
    const auto both = stability::dampingFor(t, dt);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(*both, *d);
    const stability::Report r = stability::analyse(t, {});
    EXPECT_TRUE(hasWarning(r, "Damping and EdgeDamping 210.304826 or more"));
}

TEST(StabilityAnalysis, FileSizes) {
    FluidSettings s; // 4 x 4, frames 0 to 60
    EXPECT_EQ(stability::surfaceFileBytes(s), 20u + 60u * 132u);
    s.FirstFrame = 10;
    EXPECT_EQ(stability::surfaceRecords(s), 50u);
    s.FirstFrame = -5;
    EXPECT_EQ(stability::surfaceRecords(s), 60u);
    s.LastFrame = 0;
    EXPECT_EQ(stability::surfaceFileBytes(s), 20u);
    EXPECT_EQ(stability::surfaceFileBytes(pond()), 20u + 60u * (4u + 8u * 40000u));
    // No overflow on grids the module would refuse.
    s = FluidSettings{};
    s.GridX = s.GridZ = 100000;
    s.LastFrame = 100000;
    EXPECT_EQ(stability::surfaceFileBytes(s), 20u + 100000ull * (4ull + 8ull * 10000000000ull));
}

TEST(StabilityAnalysis, SceneChecks) {
    FluidSettings s; // 4 x 4 over 0..3
    stability::SceneFacts f;
    f.hasPoints = true;
    f.pointCount = 16;
    f.pointMaxX = f.pointMaxZ = 3.0;
    f.effectorMatches = 40;
    EXPECT_TRUE(stability::analyse(s, f).warnings.empty());

    f.effectorMatches = 41;
    EXPECT_TRUE(hasWarning(stability::analyse(s, f), "only the first 40"));
    f.effectorMatches = 1;

    f.pointCount = 25;
    EXPECT_TRUE(hasWarning(stability::analyse(s, f), "the object has 25 points, the grid 4 x 4 = 16"));
    f.pointCount = 16;
    f.pointMaxX = 3.01; // a hundredth of a cell off
    EXPECT_TRUE(hasWarning(stability::analyse(s, f), "the points span X 0 to 3.01"));
    f.pointMaxX = 3.0 + 1e-7; // float points
    EXPECT_TRUE(stability::analyse(s, f).warnings.empty());
    f.hasPoints = false;
    EXPECT_TRUE(hasWarning(stability::analyse(s, f), "no points"));

    // Degenerate grids are reported, not judged.
    s.GridX = 1;
    EXPECT_TRUE(hasWarning(stability::analyse(s, {}), "no buffers"));
    s = FluidSettings{};
    s.MaxX = s.MinX;
    EXPECT_TRUE(hasWarning(stability::analyse(s, {}), "cell area"));
    s = FluidSettings{};
    s.Rho = 0.0;
    EXPECT_TRUE(hasWarning(stability::analyse(s, {}), "Rho 0"));
    s = FluidSettings{};
    s.StepsPerFrame = 0;
    EXPECT_TRUE(hasWarning(stability::analyse(s, {}), "no solver steps"));
}

TEST(StabilityAnalysis, SettingsAreReadAsTheModuleSavesThem) {
    host::Scene scene = harness::scene(
        {harness::displaced(harness::gridItem("Water", 0, 0, 3, 3, 4, 4), harness::kFluid,
                            {"Version 111", "MinX -2.5", "MaxX 7.25", "MinZ 0", "MaxZ 1.000000049", "GridX 40",
                             "GridZ 5", "Rho 998", "AirPressure 1", "WaveScale 2", "StepsPerFrame 33"})});
    FluidSettings s;
    std::vector<host::Message> boxes;
    std::string error;
    ASSERT_TRUE(stability::loadedSettings(harness::module(), scene, *scene.find("Water"), s, boxes, error)) << error;
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(s.MinX, -2.5);
    EXPECT_EQ(s.MaxX, 7.25);
    EXPECT_EQ(s.MaxZ, 1.0); // six decimals, as the block stores it
    EXPECT_EQ(s.GridX, 40);
    EXPECT_EQ(s.GridZ, 5);
    EXPECT_EQ(s.Rho, 998.0);
    EXPECT_EQ(s.StepsPerFrame, 33);
    // Lines the block did not have keep create's defaults.
    EXPECT_STREQ(s.Prefix, "FluidNull");
    EXPECT_EQ(s.Damping, 1.0);
    EXPECT_STREQ(s.SurfaceFilename, "Ondara.fsf");

    // An old block: the module's box comes back, and the defaults.
    scene = harness::scene(
        {harness::displaced(harness::gridItem("Water", 0, 0, 3, 3, 4, 4), harness::kFluid, {"Version 106", "MinX 5"})});
    boxes.clear();
    ASSERT_TRUE(stability::loadedSettings(harness::module(), scene, *scene.find("Water"), s, boxes, error));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Ondara: previous versions unsupported");

    std::vector<std::string> cut(10, "Key 1");
    EXPECT_FALSE(stability::parseSavedBlock(cut, s, error));
}

TEST(StabilityAnalysis, EffectorsAndLimitFromTheScene) {
    std::vector<host::Item> items{harness::displaced(harness::gridItem("Water", 0, 0, 9, 9, 10, 10), harness::kFluid)};
    for (int k = 0; k < 45; ++k)
        items.push_back(harness::item("FluidNull" + std::to_string(k), {0, 0, 0}, {k < 3 ? 4.0 : 1.0, 1, 1}));
    items.push_back(harness::item("fluidnull", {0, 0, 0}, {50, 1, 1})); // case matters
    const host::Scene scene = harness::scene(items);
    FluidSettings s;
    s.MaxX = s.MaxZ = 9.0;
    s.GridX = s.GridZ = 10;
    const stability::SceneFacts f = stability::sceneFacts(scene, *scene.find("Water"), s, 0, 60);
    EXPECT_EQ(f.effectorMatches, 45);
    EXPECT_EQ(f.pointCount, 100u);
    EXPECT_EQ(f.pointMaxX, 9.0);
    EXPECT_EQ(f.largestScaleX, 4.0);
    // 100 x the larger of the extent (9) and 10000 * 4 / (1000 * 9.8).
    EXPECT_DOUBLE_EQ(stability::divergenceLimit(s, f.largestScaleX), 100.0 * 9.0);
    s.EffectorStrength = 1e6;
    EXPECT_DOUBLE_EQ(stability::divergenceLimit(s, f.largestScaleX), 100.0 * 1e6 * 4.0 / (1000.0 * 9.8));
    EXPECT_TRUE(hasWarning(stability::analyse(s, f), "45 object items match the prefix \"FluidNull\""));
}

namespace {

void putInt(std::string &b, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((std::uint32_t(v) >> (8 * i)) & 0xff));
}

void putDouble(std::string &b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i) b.push_back(char((u >> (8 * i)) & 0xff));
}

std::string record(int frame, double value) {
    std::string b;
    putInt(b, frame);
    for (int i = 0; i < 16; ++i) putDouble(b, i == 5 ? value : 0.01);
    return b;
}

} // namespace

TEST(StabilityWatch, SurfaceFileRecordsAreReadAsTheyArrive) {
    harness::TempDir dir;
    FluidSettings s; // 4 x 4, frames 0 to 60
    std::string file;
    for (int v : {10, 4, 4, 0, 60}) putInt(file, v);
    stability::SurfaceWatch watch(dir.file("s.fsf"), s, 100.0);
    watch.look(); // no file yet
    dir.write("s.fsf", file.substr(0, 12));
    watch.look();
    file += record(0, 1.0) + record(1, -99.0);
    dir.write("s.fsf", file + record(2, 5.0).substr(0, 30)); // the third cut short
    watch.look();
    EXPECT_EQ(watch.recordsRead(), 2u);
    EXPECT_FALSE(watch.diverged().has_value());
    file += record(2, 5.0) + record(3, -101.0) + record(4, std::nan(""));
    dir.write("s.fsf", file);
    watch.look();
    ASSERT_TRUE(watch.diverged().has_value());
    EXPECT_EQ(watch.diverged()->frame, 3);
    EXPECT_EQ(watch.diverged()->largest, 101.0);
    EXPECT_FALSE(watch.diverged()->nonFinite);

    // Non-numbers count even below the limit.
    stability::SurfaceWatch nan(dir.file("s.fsf"), s, 1e9);
    nan.look();
    ASSERT_TRUE(nan.diverged().has_value());
    EXPECT_EQ(nan.diverged()->frame, 4);
    EXPECT_TRUE(nan.diverged()->nonFinite);

    // Another run's file is not judged: other grid, or frames out of order.
    s.GridX = 5;
    stability::SurfaceWatch other(dir.file("s.fsf"), s, 1.0);
    other.look();
    EXPECT_FALSE(other.diverged().has_value());
    s.GridX = 4;
    s.FirstFrame = 0;
    std::string shuffled;
    for (int v : {10, 4, 4, 0, 60}) putInt(shuffled, v);
    dir.write("t.fsf", shuffled + record(1, 1e9));
    stability::SurfaceWatch order(dir.file("t.fsf"), s, 1.0);
    order.look();
    EXPECT_FALSE(order.diverged().has_value());
}

TEST(StabilityWatch, RecordsWrittenAfterTheLastLookAreReadOnceTheFileIsInPlace) {
    // As a run does: records into the temporary file, the last ones after the
    // last poll, then the temporary file renamed over the target. The watch
    // still reads them, through the file it holds (on Windows too).
    harness::TempDir dir;
    FluidSettings s;
    std::string file;
    for (int v : {10, 4, 4, 0, 60}) putInt(file, v);
    dir.write("s.fsf", "old");
    dir.write("s.fsf.~ondara", file + record(0, 1.0) + record(1, 2.0));
    stability::SurfaceWatch watch(dir.file("s.fsf.~ondara"), s, 100.0);
    watch.look();
    EXPECT_EQ(watch.recordsRead(), 2u);
    std::ofstream(dir.file("s.fsf.~ondara"), std::ios::binary | std::ios::app) << record(2, 3.0) + record(3, -500.0);
    std::error_code ec;
    std::filesystem::rename(dir.file("s.fsf.~ondara"), dir.file("s.fsf"), ec);
    ASSERT_FALSE(ec) << ec.message();
    watch.look();
    EXPECT_EQ(watch.recordsRead(), 4u);
    ASSERT_TRUE(watch.diverged().has_value());
    EXPECT_EQ(watch.diverged()->frame, 3);
    EXPECT_EQ(watch.diverged()->largest, 500.0);

    // Let go of, the file can be cut and removed.
    watch.close();
    std::filesystem::resize_file(dir.file("s.fsf"), 20, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(std::filesystem::remove(dir.file("s.fsf"), ec)) << ec.message();
}

TEST(StabilityWatch, DisplacedPoints) {
    const std::vector<host::Vec3> fine{{0, 0.5, 0}, {1, -2.0, 0}};
    EXPECT_FALSE(stability::checkPoints(fine, 7, 2.0).has_value());
    const auto high = stability::checkPoints(fine, 7, 1.5);
    ASSERT_TRUE(high.has_value());
    EXPECT_EQ(high->frame, 7);
    EXPECT_EQ(high->largest, 2.0);
    const std::vector<host::Vec3> broken{{0, 0.5, 0}, {1, std::numeric_limits<double>::infinity(), 0}};
    const auto inf = stability::checkPoints(broken, 8, 1e9);
    ASSERT_TRUE(inf.has_value());
    EXPECT_TRUE(inf->nonFinite);
    EXPECT_EQ(inf->largest, 0.5);
}
