// "Auto Configuration" through the loaded module: the grid fitted to the
// object's bounds and point spacing, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "tests/support/harness.h"

namespace {

using Strings = std::vector<std::string>;

host::Item listItem(const std::string &name, const std::vector<host::Vec3> &points) {
    host::Item it;
    it.name = name;
    it.points = host::listPoints(points);
    return it;
}

struct AutoRun {
    harness::Rig rig;
    host::Instance water;
    explicit AutoRun(host::Item object) : rig(harness::scene({std::move(object)})) {
        water = rig.create(rig.fluid, "Water");
    }
    FluidInstance *fluid() { return water.as<FluidInstance>(); }
    // Presses the button, then closes the panel with OK or Cancel.
    void press(bool ok) {
        rig.panels().press("Auto Configuration");
        ok ? rig.panels().ok() : rig.panels().cancel();
        rig.options(water);
    }
    const host::PanelView &panel() { return rig.panels().history().front(); }
};

} // namespace

TEST(AutoConfig, FitsTheGridToAGridObject) {
    // X from -2 to 2 every 0.5 (9 points), Z from 1 to 4 every 1 (4 points).
    AutoRun run(harness::gridItem("Water", -2, 1, 2, 4, 9, 4));
    run.press(false);
    FluidInstance *f = run.fluid();
    EXPECT_EQ(f->MinX, -2.0);
    EXPECT_EQ(f->MaxX, 2.0);
    EXPECT_EQ(f->MinZ, 1.0);
    EXPECT_EQ(f->MaxZ, 4.0);
    EXPECT_EQ(f->GridX, 9); // 4 / 0.5 + 1.5 = 9.5, truncated
    EXPECT_EQ(f->GridZ, 4);
    // The fields were written at once: a Cancel of the panel keeps them, and
    // the grid follows them.
    EXPECT_EQ(f->nodesX, 10);
    EXPECT_EQ(run.rig.messageLines(), Strings{"info: Auto-configuration successful!"});
    EXPECT_EQ(run.rig.host.objectLoads(), 1);
    EXPECT_EQ(run.rig.host.openObjects(), 0);

    // The six controls show the new values.
    const auto &shown = run.panel().atClose;
    EXPECT_EQ(shown[0].value, "-2");
    EXPECT_EQ(shown[1].value, "2");
    EXPECT_EQ(shown[2].value, "1");
    EXPECT_EQ(shown[3].value, "4");
    EXPECT_EQ(shown[4].value, "9");
    EXPECT_EQ(shown[5].value, "4");
}

TEST(AutoConfig, OkReadsTheControlsAgainWithLaterEdits) {
    AutoRun run(harness::gridItem("Water", 0, 0, 9, 9, 10, 10));
    run.rig.panels().press("Auto Configuration");
    run.rig.panels().set("@6", "3");
    run.rig.panels().ok();
    run.rig.options(run.water);
    EXPECT_EQ(run.fluid()->GridX, 10);
    EXPECT_EQ(run.fluid()->GridZ, 3);
    EXPECT_EQ(run.fluid()->MaxZ, 9.0);
}

TEST(AutoConfig, SpacingIsTheSmallestDistanceFromPointZeroBeyondATenThousandth) {
    const struct {
        const char *what;
        std::vector<host::Vec3> points;
        int gridX, gridZ;
    } cases[] = {
        // Every point against point 0, not against its neighbour: dx = 1.
        {"0, 1, 1.1", {{0, 0, 0}, {1, 0, 0}, {1.1, 0, 0}}, 2, 1},
        // 0.0001 apart does not count; 0.00011 does.
        {"0.0001 ignored", {{0, 0, 0}, {0.0001, 0, 0}, {0.5, 0, 0}}, 2, 1},
        {"0.00011 counts", {{0, 0, 0}, {0.00011, 0, 0}, {0.011, 0, 2}}, 101, 2},
        // One point: both spacings stay 99999, both counts 1.
        {"single point", {{3, 4, 5}}, 1, 1},
        // Point 0 in the middle: distances on both sides count.
        {"middle", {{1, 0, 1}, {0, 0, 0}, {1.25, 0, 3}, {2, 0, 2}}, 9, 4},
    };
    for (const auto &c : cases) {
        AutoRun run(listItem("Water", c.points));
        run.press(false);
        EXPECT_EQ(run.fluid()->GridX, c.gridX) << c.what;
        EXPECT_EQ(run.fluid()->GridZ, c.gridZ) << c.what;
        EXPECT_EQ(run.rig.host.openObjects(), 0) << c.what;
    }
}

TEST(AutoConfig, RefusalsComeInOrderAndChangeNothing) {
    const struct {
        const char *what;
        std::vector<std::string> withheld;
        bool failLoad;
        bool noPoints;
        std::string message;
    } cases[] = {
        {"no object access",
         {host::kObjectAccess, host::kObjectInfo},
         false,
         false,
         "error: Cannot auto-configure | Objacces.p plugin unavailable"},
        {"no object info",
         {host::kObjectInfo},
         false,
         false,
         "error: Cannot auto-configure | Object Info global unavailable"},
        {"load fails", {}, true, false, "error: Cannot auto-configure | Cannot load object"},
        {"no points", {}, false, true, "error: Cannot auto-configure | Cannot load object"},
    };
    for (const auto &c : cases) {
        host::Item object = harness::gridItem("Water", -5, -5, 5, 5, 11, 11);
        if (c.noPoints) object.points.clear();
        AutoRun run(object);
        for (const auto &g : c.withheld) run.rig.host.withhold(g);
        run.rig.fluid.activate(3); // the handler takes its globals here
        run.rig.host.failObjectLoad = c.failLoad;
        const auto before = run.water.save();
        run.press(false);
        EXPECT_EQ(run.rig.messageLines(), Strings{c.message}) << c.what;
        EXPECT_EQ(run.water.save(), before) << c.what;
        EXPECT_EQ(run.rig.host.openObjects(), 0) << c.what;
        EXPECT_EQ(run.rig.host.objectLoads(), c.failLoad || c.noPoints ? 1 : 0) << c.what;
    }
}

TEST(AutoConfig, DegenerateBoundsGiveCountsInTheIntRange) {
    // A huge extent over a tiny spacing would overflow an int.
    AutoRun run(listItem("Water", {{0, 0, 0}, {0.001, 0, 0}, {3e38, 0, 0}}));
    run.press(false);
    EXPECT_EQ(run.fluid()->GridX, 2147483647);
    EXPECT_FALSE(hasBuffers(run.fluid())); // too large for buffers, and safe
}
