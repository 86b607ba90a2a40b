// Faults in the host's services, through the module file: every optional
// global answered with null, load-object failing, the panel services
// missing, and the message service missing. Every path that needs a missing
// service shows its message (where there is a message service) and changes
// nothing; nothing crashes and no object is left loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "splash/splash_instance.h"
#include "tests/support/harness.h"

namespace {

using Strings = std::vector<std::string>;

// A 5 x 5 grid object that auto-configuration would fit the default 4 x 4
// settings to, and 7 particle points that Auto Set would count.
host::Scene scene() {
    return harness::scene({harness::displaced(harness::gridItem("Water", -2, -2, 2, 2, 5, 5), harness::kFluid),
                           harness::item("FluidNull1", {0, 0.2, 0}),
                           harness::displaced(harness::particleItem("Drops", 7), harness::kSplash)});
}

const Strings kSplashLines = {"Version 110",        "Particles 3",        "HideY -5.000000", "PerPoint 1",
                              "SpreadPos 0.500000", "SpreadVel 0.500000", "VScale 1.000000", "Filename Ondara.vel"};

// The values every control showed when the panel closed, by label.
Strings closedValues(const host::PanelView &v) {
    Strings out;
    for (const auto &c : v.atClose) out.push_back(c.label + "=" + c.value);
    return out;
}
Strings openedValues(const host::PanelView &v) {
    Strings out;
    for (const auto &c : v.atOpen) out.push_back(c.label + "=" + c.value);
    return out;
}

TEST(RobustServices, MissingObjectServicesOrAFailedLoadChangeNothingAnywhere) {
    const struct {
        const char *what;
        Strings withheld;
        bool failLoad;
        const char *reason; // second line of both refusals
        int loads;          // load-object calls: the services are checked first
    } faults[] = {
        {"no object access", {host::kObjectAccess}, false, "Objacces.p plugin unavailable", 0},
        {"no object info", {host::kObjectInfo}, false, "Object Info global unavailable", 0},
        {"neither", {host::kObjectAccess, host::kObjectInfo}, false, "Objacces.p plugin unavailable", 0},
        {"load-object fails", {}, true, "Cannot load object", 3},
        {"load-object fails, no object info", {host::kObjectInfo}, true, "Object Info global unavailable", 0},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.what);
        harness::Rig rig(scene(), 0);
        for (const auto &g : f.withheld) rig.host.withhold(g);
        rig.host.failObjectLoad = f.failLoad;
        // Optional globals: the handlers activate and work without them.
        ASSERT_EQ(rig.fluid.activate(3), ACTIVATE_OK);
        ASSERT_EQ(rig.splash.activate(3), ACTIVATE_OK);
        auto water = rig.create(rig.fluid, "Water");
        auto drops = rig.create(rig.splash, "Drops", kSplashLines);
        ASSERT_TRUE(water && drops);
        for (int frame = 0; frame <= 2; ++frame) {
            rig.frame(water, "Water", frame);
            rig.frame(drops, "Drops", frame);
        }
        rig.host.clearMessages();
        const Strings waterBefore = water.save(), dropsBefore = drops.save();
        const int frame = water.as<FluidInstance>()->frame;

        // Auto Configuration, then OK: the panel copies back what it showed.
        rig.panels().press("Auto Configuration");
        rig.panels().ok();
        EXPECT_EQ(rig.options(water), 0);
        // Auto Set, then Cancel, then again with OK.
        for (bool ok : {false, true}) {
            rig.panels().press("Auto Set");
            ok ? rig.panels().ok() : rig.panels().cancel();
            EXPECT_EQ(rig.options(drops), 0);
        }
        const std::string configure = std::string("error: Cannot auto-configure | ") + f.reason;
        const std::string set = std::string("error: Cannot auto-set | ") + f.reason;
        EXPECT_EQ(rig.messageLines(), (Strings{configure, set, set}));
        EXPECT_TRUE(rig.panels().problems().empty());

        // Nothing changed: not the settings, not what the panels showed.
        EXPECT_EQ(water.save(), waterBefore);
        EXPECT_EQ(drops.save(), dropsBefore);
        for (const auto &view : rig.panels().history()) EXPECT_EQ(closedValues(view), openedValues(view)) << view.title;
        EXPECT_EQ(rig.host.openObjects(), 0);
        EXPECT_EQ(rig.host.objectLoads(), f.loads);
        EXPECT_EQ(rig.host.objectReleases(), 0);

        // Both go on working: the grid was rebuilt at its old size, the
        // particle arrays at their old count.
        EXPECT_EQ(water.as<FluidInstance>()->frame, frame);
        EXPECT_TRUE(hasBuffers(water.as<FluidInstance>()));
        EXPECT_EQ(drops.as<SplashInstance>()->slotCount, 3);
        rig.frame(water, "Water", frame + 1);
        rig.frame(drops, "Drops", 3);
    }
}

TEST(RobustServices, WithoutPanelServicesBothOptionsReturnTwoAndRebuildAnyway) {
    harness::Rig rig(scene());
    auto water = rig.create(rig.fluid, "Water");
    auto drops = rig.create(rig.splash, "Drops", kSplashLines);
    for (int frame = 0; frame <= 3; ++frame) rig.frame(water, "Water", frame);
    auto *f = water.as<FluidInstance>();
    auto *s = drops.as<SplashInstance>();
    const double time = f->time;
    // Settings changed behind the panel's back: the rebuild follows them.
    f->GridX = 6;
    s->Particles = 5;
    rig.host.withhold(host::kPanelServices);
    rig.panels().press("Auto Configuration"); // never taken: no panel opens
    EXPECT_EQ(rig.options(water), 2);
    EXPECT_EQ(rig.options(drops), 2);
    EXPECT_TRUE(rig.panels().history().empty());
    EXPECT_TRUE(rig.messageLines().empty());
    EXPECT_EQ(f->nodesX, 7);
    ASSERT_TRUE(hasBuffers(f));
    for (std::size_t k = 0; k < f->bufferNodes; ++k) ASSERT_EQ(f->height[k], 0.0) << k;
    EXPECT_EQ(f->time, time);
    EXPECT_EQ(s->slotCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->birthTime[i], -1.0);
    rig.frame(water, "Water", 4);
    rig.frame(drops, "Drops", 1);
}

// A host that has the panel services but answers create-panel with no
// panel: neither options routine goes on to use the missing panel, both
// return 0, and the grid and the particle arrays are rebuilt all the same.
TEST(RobustServices, WithoutAPanelBothOptionsStopAndRebuildAnyway) {
    harness::Rig rig(scene());
    auto water = rig.create(rig.fluid, "Water");
    auto drops = rig.create(rig.splash, "Drops", kSplashLines);
    auto *f = water.as<FluidInstance>();
    auto *s = drops.as<SplashInstance>();
    f->GridX = 6;
    s->Particles = 5;
    rig.panels().failCreate = true;
    rig.panels().press("Auto Set"); // never taken: no panel opens
    EXPECT_EQ(rig.options(water), 0);
    EXPECT_EQ(rig.options(drops), 0);
    EXPECT_TRUE(rig.panels().problems().empty()) << rig.panels().problems()[0];
    EXPECT_TRUE(rig.panels().history().empty());
    EXPECT_EQ(rig.panels().pending(), 1u);
    EXPECT_TRUE(rig.messageLines().empty());
    EXPECT_EQ(s->Particles, 5);
    EXPECT_EQ(f->nodesX, 7);
    ASSERT_TRUE(hasBuffers(f));
    EXPECT_EQ(s->slotCount, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->birthTime[i], -1.0);
    rig.frame(water, "Water", 0);
    rig.frame(drops, "Drops", 1);
}

// Without "Info Messages" both handler activations fail with 2, having
// filled their tables first. A host that drives the instances regardless
// gets no message boxes and no crash from any path that would show one.
TEST(RobustServices, WithoutTheMessageServiceActivationGivesTwoAndNothingCrashes) {
    harness::TempDir dir;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        harness::Rig rig(scene(), 0);
        rig.host.withhold(host::kMessages);
        rig.host.failObjectLoad = true; // Auto Configuration and Auto Set refuse
        EXPECT_EQ(rig.fluid.activate(3), ACTIVATE_BAD_GLOBAL);
        EXPECT_EQ(rig.splash.activate(3), ACTIVATE_BAD_GLOBAL);
        ASSERT_TRUE(rig.fluid.has(0) && rig.splash.has(0));

        // Blocks of an old version are refused with a box nobody sees.
        auto oldWater = rig.create(rig.fluid, "Water", {"Version 106"});
        auto oldDrops = rig.create(rig.splash, "Drops", {"Version 106"});
        EXPECT_EQ(oldWater.linesRead(), 1);
        EXPECT_EQ(oldDrops.linesRead(), 1);
        // Playback of a surface file and launching from a velocity file that
        // are not there.
        Strings playback = {"Version 111", "MinX -2", "MaxX 2", "MinZ -2", "MaxZ 2", "GridX 5", "GridZ 5"};
        auto water = rig.create(rig.fluid, "Water", playback);
        water.as<FluidInstance>()->Flags = 1;
        auto drops = rig.create(rig.splash, "Drops", kSplashLines);
        for (int frame = 0; frame <= 3; ++frame) {
            const auto got = rig.frame(water, "Water", frame);
            for (const auto &p : got) EXPECT_EQ(p[1], 0.0); // no record: the level stays flat
            rig.frame(drops, "Drops", frame);
        }
        rig.panels().press("Auto Configuration");
        rig.panels().ok();
        EXPECT_EQ(rig.options(water), 0);
        rig.panels().press("Auto Set");
        rig.panels().ok();
        EXPECT_EQ(rig.options(drops), 0);
        EXPECT_EQ(drops.as<SplashInstance>()->Particles, 3);
        EXPECT_EQ(water.as<FluidInstance>()->GridX, 5);
        EXPECT_TRUE(rig.host.messages().empty());
    }
    std::filesystem::current_path(old);
}

} // namespace
