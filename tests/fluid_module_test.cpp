// The live fluid surface through the loaded module file and the stand-in
// host: frame advance and evaluate as the host calls them, the effector
// items it asks for, the used-items list it receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fluid/fast_kernels.h"
#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "host/scene_file.h"
#include "plugin/descriptor.h"
#include "tests/support/harness.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

namespace {

using harness::kFluid;

// A 4 x 4 grid over 0..3 (the defaults' grid) with an effector that dips
// into it and moves across.
host::Scene pond(int effectors = 1) {
    std::vector<host::Item> items;
    items.push_back(harness::displaced(harness::gridItem("Water", 0, 0, 3, 3, 4, 4), kFluid));
    items.push_back(harness::keyedItem("FluidNull1", {{0, {0.5, 0.5, 1.5}}, {20, {2.5, -0.5, 1.5}}}));
    for (int k = 2; k <= effectors; ++k)
        items.push_back(harness::item("FluidNull" + std::to_string(k), {1.5, 0.0, 1.5}, {0.01, 1, 1}));
    return harness::scene(std::move(items));
}

bool flat(const std::vector<host::Vec3> &pts) {
    for (const auto &p : pts)
        if (p[1] != 0.0) return false;
    return true;
}

// An empty Prefix cannot come through the settings block (an empty word
// leaves the field as it was), so it is set on the instance record, which
// is the module's own type.
FluidInstance *record(host::Instance &inst) { return inst.as<FluidInstance>(); }

// The defaults' settings block with one line replaced.
std::vector<std::string> settingsWith(harness::Rig &rig, const std::string &line) {
    auto probe = rig.create(rig.fluid, "Water");
    auto lines = probe.save();
    const std::string key = line.substr(0, line.find(' ') + 1);
    for (auto &l : lines)
        if (l.rfind(key, 0) == 0) l = line;
    return lines;
}

// The first point the module displaced otherwise than the linked instance
// direct displaces it, or empty.
std::string differingPoint(const std::vector<host::Vec3> &got, void *direct, const std::vector<float> &pts) {
    for (std::size_t k = 0; k < got.size(); ++k) {
        DisplacedPoint p;
        for (int c = 0; c < 3; ++c) p.source[c] = p.dest[c] = double(pts[3 * k + std::size_t(c)]);
        fluidEvaluate(direct, &p);
        for (int c = 0; c < 3; ++c)
            if (got[k][std::size_t(c)] != p.dest[c])
                return "point " + std::to_string(k) + " coordinate " + std::to_string(c) + ": " +
                       std::to_string(got[k][std::size_t(c)]) + " vs " + std::to_string(p.dest[c]);
    }
    return "";
}

} // namespace

TEST(FluidModule, LoadedModuleComputesWhatTheCodeComputes) {
    harness::Rig rig(pond());
    auto water = rig.create(rig.fluid, "Water");
    ASSERT_TRUE(water);

    // The same code linked into this program, on the same host.
    DisplacementHandler table{};
    ASSERT_EQ(rig.host.activate(activateFluidHandler, 3, &table), ACTIVATE_OK);
    const char *error = nullptr;
    void *direct = fluidCreate(&error, rig.host.itemId("Water"));
    ASSERT_NE(direct, nullptr);

    const auto &pts = rig.points("Water");
    bool moved = false;
    for (int f = 0; f <= 24; ++f) {
        const auto got = rig.frame(water, "Water", f);
        fluidNewTime(direct, nullptr, f, double(f) / 30.0);
        ASSERT_EQ(got.size(), 16u);
        ASSERT_EQ(differingPoint(got, direct, pts), "") << "frame " << f;
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (got[k][1] != 0.0) moved = true;
            ASSERT_LT(std::fabs(got[k][1]), 1.0) << "frame " << f << " point " << k;
        }
    }
    EXPECT_TRUE(moved);
    fluidDestroy(direct);
}

TEST(FluidModule, FrameZeroIsFlatAndTheEffectorRaisesAWave) {
    harness::Rig rig(pond());
    auto water = rig.create(rig.fluid, "Water");
    const auto f0 = rig.frame(water, "Water", 0);
    EXPECT_TRUE(flat(f0));
    for (std::size_t k = 0; k < f0.size(); ++k) {
        EXPECT_EQ(f0[k][0], double(rig.points("Water")[3 * k]));
        EXPECT_EQ(f0[k][2], double(rig.points("Water")[3 * k + 2]));
    }
    EXPECT_FALSE(flat(rig.frame(water, "Water", 1)));
}

TEST(FluidModule, StartAtFrameThirtyStaysFlatUntilARestart) {
    harness::Rig rig(pond());
    auto water = rig.create(rig.fluid, "Water");
    for (int f : {30, 31, 32}) EXPECT_TRUE(flat(rig.frame(water, "Water", f))) << f;
    EXPECT_FALSE(flat(rig.frame(water, "Water", 3)));
    EXPECT_FALSE(flat(rig.frame(water, "Water", 4)));
}

TEST(FluidModule, FramesBeforeFirstFrameAreLeftAlone) {
    harness::Rig rig(pond());
    auto water = rig.create(rig.fluid, "Water", settingsWith(rig, "FirstFrame 5"));
    for (int f = 0; f <= 5; ++f) {
        water.newTime(f, f / 30.0);
        DisplacedPoint p{{1.0, 0.0, 1.0}, {7.0, 8.0, 9.0}};
        water.evaluate(p);
        if (f < 5) {
            EXPECT_EQ(p.dest[0], 7.0) << f;
            EXPECT_EQ(p.dest[1], 8.0) << f;
            EXPECT_EQ(p.dest[2], 9.0) << f;
        } else {
            EXPECT_EQ(p.dest[0], 1.0);
            EXPECT_EQ(p.dest[1], 0.0);
            EXPECT_EQ(p.dest[2], 1.0);
        }
    }
    EXPECT_FALSE(flat(rig.frame(water, "Water", 6)));
}

TEST(FluidModule, PointsOfARaisedObjectGoToTheWaterLevel) {
    auto s = pond();
    s.items[0].points = host::gridPoints(0, 0, 3, 3, 4, 4, 5.0);
    s.items[0].points.push_back(10.0f); // one point outside the grid
    s.items[0].points.push_back(5.0f);
    s.items[0].points.push_back(1.0f);
    harness::Rig rig(s);
    auto water = rig.create(rig.fluid, "Water");
    rig.frame(water, "Water", 0);
    const auto pts = rig.frame(water, "Water", 1);
    ASSERT_EQ(pts.size(), 17u);
    for (std::size_t k = 0; k < 16; ++k) EXPECT_LT(std::fabs(pts[k][1]), 1.0) << k;
    EXPECT_EQ(pts[16][1], 5.0);
}

TEST(FluidModule, FortyFirstEffectorIsNeverAsked) {
    harness::Rig rig(pond(45));
    auto water = rig.create(rig.fluid, "Water");
    rig.host.resetCounters();
    water.newTime(0, 0.0); // restart step and FirstFrame step
    EXPECT_EQ(rig.host.paramCalls("FluidNull1"), 4);
    EXPECT_EQ(rig.host.paramCalls("FluidNull40"), 4);
    EXPECT_EQ(rig.host.paramCalls("FluidNull41"), 0);
    EXPECT_EQ(rig.host.nameCalls(rig.host.itemId("FluidNull41")), 0);
    EXPECT_EQ(rig.host.paramCalls("Water"), 0);
    rig.host.resetCounters();
    water.newTime(1, 1 / 30.0);
    EXPECT_EQ(rig.host.paramCalls("FluidNull40"), 20); // two per step
    EXPECT_EQ(rig.host.paramCalls("FluidNull41"), 0);
}

TEST(FluidModule, UsedItemsListsTheFirstFortyEffectors) {
    harness::Rig rig(pond(45));
    auto water = rig.create(rig.fluid, "Water");
    bool called = false;
    const HostItemID *raw = nullptr;
    auto ids = water.usedItems(&called, &raw);
    ASSERT_TRUE(called);
    ASSERT_EQ(ids.size(), 40u);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(ids[k], rig.host.itemId("FluidNull" + std::to_string(k + 1))) << k;
    EXPECT_EQ(raw[40], nullptr);

    // An empty prefix takes every object item, the displaced one first.
    record(water)->Prefix[0] = '\0';
    ids = water.usedItems();
    ASSERT_EQ(ids.size(), 40u);
    EXPECT_EQ(ids[0], rig.host.itemId("Water"));
    EXPECT_EQ(ids[39], rig.host.itemId("FluidNull39"));

    std::strcpy(record(water)->Prefix, "Rock");
    EXPECT_TRUE(water.usedItems().empty());
}

TEST(FluidModule, EmptyPrefixMakesTheDisplacedObjectPressOnItself) {
    harness::Rig rig(pond());
    auto water = rig.create(rig.fluid, "Water");
    record(water)->Prefix[0] = '\0';
    rig.host.resetCounters();
    water.newTime(0, 0.0);
    EXPECT_EQ(rig.host.paramCalls("Water"), 4);
    EXPECT_EQ(rig.host.paramCalls("FluidNull1"), 4);
}

TEST(FluidModule, ExamplePondRaisesAWaveThatStaysBounded) {
    host::Scene s;
    std::string error;
    ASSERT_TRUE(host::readSceneFile(std::string(ONDARA_SOURCE_DIR) + "/examples/pond.json", s, error)) << error;
    const int first = s.firstFrame, last = s.lastFrame;
    EXPECT_EQ(last - first + 1, 300);
    harness::Rig rig(s);
    const auto *water = rig.host.scene().find("Water");
    ASSERT_TRUE(water && water->displacement && water->displacement->settings);
    auto inst = rig.create(rig.fluid, "Water", *water->displacement->settings);
    double highest = 0.0;
    for (int f = first; f <= last; ++f) {
        const auto pts = rig.frame(inst, "Water", f);
        ASSERT_EQ(pts.size(), 10000u);
        for (const auto &p : pts) {
            ASSERT_LT(std::fabs(p[1]), 2.0) << "frame " << f;
            highest = std::max(highest, std::fabs(p[1]));
        }
    }
    EXPECT_GT(highest, 0.1);
    EXPECT_TRUE(rig.messageLines().empty());
}

// A grid large enough for the module to share each step's rows with a
// second thread: the points must be those of the linked code on one thread,
// and the instance, its thread and the module must come down cleanly.
TEST(FluidModule, LargeGridOnTwoThreadsComputesWhatOneThreadComputes) {
    std::vector<host::Item> items;
    items.push_back(harness::displaced(harness::gridItem("Water", -255.5, -255.5, 255.5, 255.5, 512, 512), kFluid));
    // Across the middle rows, where the two halves meet.
    items.push_back(harness::keyedItem("FluidNull1", {{0, {-6.0, 0.5, -2.0}}, {12, {6.0, -0.5, 2.0}}}));
    harness::Rig rig(harness::scene(std::move(items)));

    std::vector<std::string> lines = settingsWith(rig, "GridX 512");
    for (const char *line :
         {"GridZ 512", "MinX -255.500000", "MaxX 255.500000", "MinZ -255.500000", "MaxZ 255.500000",
          "CoreRadius 2.000000", "Falloff 5.000000", "Edge 8.000000", "EffectorStrength 5000.000000"}) {
        const std::string key = std::string(line).substr(0, std::string(line).find(' ') + 1);
        for (auto &l : lines)
            if (l.rfind(key, 0) == 0) l = line;
    }
    auto water = rig.create(rig.fluid, "Water", lines);
    ASSERT_TRUE(water);
    const FluidInstance *shared = record(water);
    ASSERT_EQ(shared->nodesX, 513);
    ASSERT_EQ(shared->nodesZ, 513);
    if (std::thread::hardware_concurrency() >= 2 && stepThreadsCap() != 1) {
        EXPECT_NE(shared->stepPool, nullptr);
    }

    // The linked code, on one thread, with the module's settings.
    DisplacementHandler table{};
    ASSERT_EQ(rig.host.activate(activateFluidHandler, 3, &table), ACTIVATE_OK);
    setStepThreads(StepThreads::One);
    const char *error = nullptr;
    void *direct = fluidCreate(&error, rig.host.itemId("Water"));
    ASSERT_NE(direct, nullptr);
    fluidCopy(const_cast<FluidInstance *>(shared), direct);
    setStepThreads(StepThreads::Automatic);
    ASSERT_EQ(static_cast<FluidInstance *>(direct)->stepPool, nullptr);

    const auto &pts = rig.points("Water");
    bool moved = false;
    for (int f = 0; f <= 4; ++f) {
        const auto got = rig.frame(water, "Water", f);
        fluidNewTime(direct, nullptr, f, double(f) / 30.0);
        ASSERT_EQ(got.size(), pts.size() / 3);
        ASSERT_EQ(differingPoint(got, direct, pts), "") << "frame " << f;
        for (const auto &g : got)
            if (g[1] != 0.0) moved = true;
    }
    EXPECT_TRUE(moved);
    fluidDestroy(direct);
}
