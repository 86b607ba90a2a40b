// A precalculated surface played back through the loaded module shows, for
// every inner point and every frame, exactly the height that live point
// displacement gives the surface the run computed for that frame: the
// surface after f + 1 frames of fixed steps from rest at time 0.
//
// The reference is built with the linked core on the same stand-in host:
// the run's stepping (step length frameDuration / StepsPerFrame, time by
// repeated addition) and then the live evaluate callback. (The host's own
// live animation cannot be compared bit for bit: from its second frame on
// it steps from prevTime, about one step ahead of the fixed-step run.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "plugin/descriptor.h"
#include "plugin/host_services.h"
#include "plugin/settings/fluid_block.h"
#include "tests/precalc_test_util.h"
#include "tests/support/harness.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

using namespace precalc_test;

namespace {

constexpr int kFrames = 24;

host::Scene pondScene() {
    auto water = harness::gridItem("Water", 0, 0, 9, 9, 10, 10);
    auto ball = harness::keyedItem("FluidNull1", {{0, {4.5, 1.5, 4.5}}, {12, {4.5, -0.5, 3.0}}, {24, {6.0, 0.2, 3.0}}});
    return harness::scene({water, ball});
}

std::vector<std::string> settings() {
    return {"Version 111",
            "MinX 0",
            "MaxX 9",
            "MinZ 0",
            "MaxZ 9",
            "GridX 10",
            "GridZ 10",
            "Rho 1000",
            "AirPressure 101000",
            "WaveScale 1.5",
            "StepsPerFrame 10",
            "MaxStep 0.02",
            "CoreRadius 1",
            "Falloff 2",
            "Prefix FluidNull",
            "EffectorStrength 10000",
            "VelocityFilename Ondara.vel",
            "Threshold 4",
            "FirstFrame 0",
            "LastFrame " + std::to_string(kFrames),
            "Damping 1",
            "EdgeDamping 10",
            "Edge 1.2",
            "Flags 0",
            "SurfaceFilename Ondara.fsf"};
}

struct LineFeed {
    std::vector<std::string> lines;
    std::size_t next = 0;
    static int read(void *data, char *buf, int size) {
        auto *f = static_cast<LineFeed *>(data);
        const std::string line = f->next < f->lines.size() ? f->lines[f->next++] : std::string();
        std::strncpy(buf, line.c_str(), std::size_t(size) - 1);
        return 1;
    }
};

struct CoreInstance {
    FluidInstance *p;
    CoreInstance() : p(static_cast<FluidInstance *>(fluidCreate(nullptr, nullptr))) {}
    ~CoreInstance() { fluidDestroy(p); }
};

class PrecalcPlayback : public ScratchDir {};

} // namespace

TEST_F(PrecalcPlayback, PlayedBackHeightsEqualLiveDisplacementOfTheRunsSurface) {
    harness::Rig rig(pondScene());
    auto water = rig.create(rig.fluid, "Water", settings());
    rig.panels().set("Precalculate Surface", "1");
    rig.panels().press("Precalculate");
    rig.panels().ok();
    rig.options(water);
    ASSERT_EQ(rig.messageLines(), std::vector<std::string>{"info: Successfuly wrote precalculations!"});

    // The reference: the linked core, on the same host.
    DisplacementHandler table{};
    ASSERT_EQ(rig.host.activate(activateFluidHandler, 3, &table), ACTIVATE_OK);
    CoreInstance ref;
    LineFeed feed{settings()};
    const LineReader reader{0, &feed, LineFeed::read};
    fluidLoad(ref.p, &reader);
    ASSERT_TRUE(hasBuffers(ref.p));
    FluidInstance *r = ref.p;
    const double stepLength = frameDuration / r->StepsPerFrame;
    r->prevTime = r->time = 0.0;
    clearState(r);
    solverStep(r);

    auto player = rig.create(rig.fluid, "Water", settings());
    player.as<FluidInstance>()->Flags = kFlagPlayback;
    const auto &points = rig.points("Water");
    double largest = 0.0;
    for (int f = 0; f < kFrames; ++f) {
        r->frame = f;
        for (int s = 0; s < r->StepsPerFrame; ++s) {
            r->prevTime = r->time;
            r->time = stepLength + r->time;
            solverStep(r);
        }
        const auto shown = rig.frame(player, "Water", f);
        ASSERT_EQ(shown.size(), 100u);
        for (int k = 0; k < 100; ++k) {
            const int i = k % 10, j = k / 10;
            DisplacedPoint live{};
            for (int c = 0; c < 3; ++c) live.source[c] = live.dest[c] = points[std::size_t(3 * k + c)];
            fluidEvaluate(r, &live);
            const bool ring = i == 0 || j == 0 || i == 9 || j == 9;
            if (ring) {
                EXPECT_EQ(shown[std::size_t(k)][1], 0.0) << "frame " << f << " point " << i << "," << j;
            } else {
                EXPECT_EQ(shown[std::size_t(k)][1], live.dest[1]) << "frame " << f << " point " << i << "," << j;
            }
            largest = std::fmax(largest, std::fabs(live.dest[1]));
        }
    }
    EXPECT_GT(largest, 1e-3); // the effector did raise waves
    EXPECT_EQ(rig.host.errorCount(), 0);

    // Past the last record the last one stays on show.
    const auto last = rig.frame(player, "Water", kFrames - 1);
    const auto beyond = rig.frame(player, "Water", kFrames);
    for (std::size_t k = 0; k < last.size(); ++k) EXPECT_EQ(beyond[k][1], last[k][1]);
    EXPECT_EQ(player.as<FluidInstance>()->nextStoredFrame, -1);
}
