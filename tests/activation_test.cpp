// Server activation through the loaded module file: which callback slots
// each version writes, and the result codes for missing host globals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "abi/host_api.h"

namespace {

using host::HandlerTable;

struct VersionCase {
    int version;
    int expected;
    int lastSlot; // highest slot written; -1 for none
};

// Each supported version writes one slot more than the one before: version 1 fills slots 0 to 7,
// version 2 adds 8, version 3 adds 9. Versions 0 and 4 sit just outside the range and must leave
// the table untouched.
const VersionCase kVersions[] = {
    {0, ACTIVATE_BAD_VERSION, -1}, {1, ACTIVATE_OK, 7},           {2, ACTIVATE_OK, 8},
    {3, ACTIVATE_OK, 9},           {4, ACTIVATE_BAD_VERSION, -1},
};

// Checks both sides of the limit: slots up to lastSlot must be written, and those above must still
// hold their sentinel. With lastSlot -1 the first branch is not taken, so the whole table must be
// untouched. The cast is there to reach slots(); the table is just read.
void expectSlots(const host::Handler &h, int lastSlot, const std::string &what) {
    auto &slots = const_cast<host::Handler &>(h).slots();
    for (int s = 0; s < HandlerTable::kSlots; ++s) {
        if (s <= lastSlot) {
            EXPECT_TRUE(slots.written(s)) << what << ": slot " << s << " not written";
        } else {
            EXPECT_EQ(slots.slot(s), HandlerTable::sentinel(s)) << what << ": slot " << s << " touched";
        }
    }
}

// The parameter is the server name, so the same version table runs against both handlers.
class HandlerVersions : public ::testing::TestWithParam<const char *> {};

TEST_P(HandlerVersions, WriteExactlyTheSlotsOfTheirVersion) {
    for (const auto &c : kVersions) {
        // A fresh host and table for each version keep slots and lookup counts of an earlier
        // activation out of this one.
        host::Host host;
        host::Handler h(host, harness::module(), GetParam());
        ASSERT_TRUE(h.found());
        const std::string what = std::string(GetParam()) + " v" + std::to_string(c.version);
        EXPECT_EQ(h.activate(c.version), c.expected) << what;
        expectSlots(h, c.lastSlot, what);
        if (c.expected == ACTIVATE_BAD_VERSION) {
            // A bad version must be refused before the messages global is asked for, so the lookup
            // count stays 0.
            EXPECT_EQ(host.lookupCount(host::kMessages), 0) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothHandlers, HandlerVersions, ::testing::Values(harness::kFluid, harness::kSplash));

TEST(HandlerActivation, SplashUsedItemsIsTheFlagsCallbackAndGivesNoList) {
    harness::Rig rig(harness::scene({harness::particleItem("Drops", 3)}));
    auto &slots = rig.splash.slots();
    // Slot 9 holds the same function as slot 7, so a call for the used items runs the flags
    // callback.
    EXPECT_EQ(slots.slot(9), slots.slot(7));
    auto inst = rig.create(rig.splash, "Drops");
    ASSERT_TRUE(inst);
    bool called = false;
    // A non-null marker that is not a real list: the null expected below must then have been
    // written during the call, not left over.
    const HostItemID *raw = reinterpret_cast<const HostItemID *>(1);
    EXPECT_TRUE(inst.usedItems(&called, &raw).empty());
    EXPECT_TRUE(called);
    EXPECT_EQ(raw, nullptr);
    // The shared callback returns 0, which a caller expecting a list pointer sees as null.
    EXPECT_EQ(inst.flags(), 0);
}

TEST(HandlerActivation, DescriptionsAndFlags) {
    harness::Rig rig(harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4), harness::particleItem("Drops", 2)}));
    auto water = rig.create(rig.fluid, "Water");
    auto drops = rig.create(rig.splash, "Drops");
    ASSERT_TRUE(water && drops);
    EXPECT_STREQ(water.description(), "Fluid Displacement Map");
    EXPECT_STREQ(drops.description(), "Splash Displacement Map");
    EXPECT_EQ(water.flags(), 0);
}

struct GlobalCase {
    const char *server;
    const char *withheld;
    int expected;
};

// Each row withholds one global. The fluid handler cannot do without item info, messages and scene
// info; the splash handler needs just messages. For the others activation must still succeed.
const GlobalCase kGlobals[] = {
    {harness::kFluid, host::kItemInfo, ACTIVATE_BAD_GLOBAL},  {harness::kFluid, host::kMessages, ACTIVATE_BAD_GLOBAL},
    {harness::kFluid, host::kSceneInfo, ACTIVATE_BAD_GLOBAL}, {harness::kFluid, host::kObjectAccess, ACTIVATE_OK},
    {harness::kFluid, host::kObjectInfo, ACTIVATE_OK},        {harness::kFluid, host::kPanelServices, ACTIVATE_OK},
    {harness::kSplash, host::kMessages, ACTIVATE_BAD_GLOBAL}, {harness::kSplash, host::kObjectAccess, ACTIVATE_OK},
    {harness::kSplash, host::kObjectInfo, ACTIVATE_OK},       {harness::kSplash, host::kItemInfo, ACTIVATE_OK},
    {harness::kSplash, host::kSceneInfo, ACTIVATE_OK},
};

TEST(HandlerActivation, MissingGlobals) {
    for (const auto &c : kGlobals) {
        host::Host host;
        host.withhold(c.withheld);
        host::Handler h(host, harness::module(), c.server);
        const std::string what = std::string(c.server) + " without " + c.withheld;
        EXPECT_EQ(h.activate(3), c.expected) << what;
        // The table is filled before any global is looked up.
        expectSlots(h, 9, what);
    }
}

TEST(HandlerActivation, MissingOptionalGlobalsStillGiveWorkingInstances) {
    host::Host host(harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4)}));
    host.withhold(host::kObjectAccess);
    host.withhold(host::kObjectInfo);
    host::Handler h(host, harness::module(), harness::kFluid);
    ASSERT_EQ(h.activate(3), ACTIVATE_OK);
    const char *error = nullptr;
    auto inst = h.create(host.itemId("Water"), &error);
    EXPECT_TRUE(inst);
    EXPECT_EQ(error, nullptr);
}

// Version 3 is good for the handlers but not for the interfaces, so it is tried here beside 0. The
// instance is a valid one, which leaves the version as the reason for the refusal.
TEST(InterfaceActivation, UnsupportedVersionsOpenNoPanel) {
    for (const char *server : {harness::kFluid, harness::kSplash}) {
        harness::Rig rig(harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4)}));
        auto inst = rig.create(rig.handler(server), "Water");
        ASSERT_TRUE(inst);
        for (int version : {0, 3}) {
            EXPECT_EQ(rig.options(server, inst.get(), version), ACTIVATE_BAD_VERSION) << server << " v" << version;
        }
        EXPECT_TRUE(rig.panels().history().empty()) << server;
        // The refusal must come before the panel services are even looked up, not just before a
        // panel opens.
        EXPECT_EQ(rig.host.lookupCount(host::kPanelServices), 0) << server;
    }
}

} // namespace

namespace {

// frameDuration is seen only through a precalculation, whose step length it
// sets. The surface an effector raises depends on that length, so equal
// surface files mean equal frame durations.
class FrameDuration : public ::testing::Test {
protected:
    harness::TempDir dir;
    // Initialised when the fixture is constructed, before SetUp changes the directory, so it holds
    // the directory to return to.
    std::string oldCwd = std::filesystem::current_path().string();
    // The surface file is named without a directory, so the run writes it into the current one;
    // this keeps it inside the temporary directory.
    void SetUp() override { std::filesystem::current_path(dir.path()); }
    // TearDown runs before the fixture's members are destroyed, so the process has left the
    // temporary directory by the time dir goes away.
    void TearDown() override { std::filesystem::current_path(oldCwd); }

    // The frame rate is the one thing callers vary. FluidNull1 is the effector whose effect on the
    // water makes the step length visible in the file.
    static host::Scene pond(double fps) {
        return harness::scene({harness::displaced(harness::gridItem("Water", 0, 0, 3, 3, 4, 4), harness::kFluid),
                               harness::item("FluidNull1", {1.5, 0.1, 1.5})},
                              fps);
    }

    // Precalculates the surface over frames 0..5; returns the file's bytes.
    // (The run writes the file the instance names, Ondara.fsf by default.)
    std::string precalc(harness::Rig &rig) {
        const std::string file = "Ondara.fsf";
        // Removing the previous file ensures that the bytes read below come from this run. A file
        // that does not exist is no error here.
        std::filesystem::remove(file);
        // A new instance for each run carries over no settings, while the frame duration set at
        // activation stays with the module.
        auto inst = rig.create(rig.fluid, "Water");
        rig.panels().set("Precalculate Surface", "1");
        rig.panels().set("@16", "6");
        rig.panels().press("Precalculate");
        rig.panels().ok();
        // The panel inputs above are scripted beforehand and take effect when this call opens the
        // panel.
        EXPECT_EQ(rig.options(inst), ACTIVATE_OK);
        EXPECT_TRUE(rig.panels().problems().empty());
        const std::string bytes = dir.read(file);
        // Two empty files would also compare equal. A header is 20 bytes and a 4 x 4 record 4 + 8
        // * 16 = 132, so the limit of 100 demands at least some surface data.
        EXPECT_GT(bytes.size(), 100u) << file;
        return bytes;
    }
};

TEST_F(FrameDuration, FollowsTheSceneRateAndKeepsItWithoutSceneInfo) {
    harness::Rig rig(pond(30));
    const std::string at30 = precalc(rig);

    // A failed activation (no "LW Scene Info") keeps the old duration.
    rig.host.scene().fps = 60;
    // The scene already says 60 frames per second, so a duration taken despite the failure would
    // show up as a different file.
    rig.host.withhold(host::kSceneInfo);
    EXPECT_EQ(rig.fluid.activate(3), ACTIVATE_BAD_GLOBAL);
    EXPECT_EQ(precalc(rig), at30);

    // A successful one takes the scene's rate.
    rig.host.provide(host::kSceneInfo);
    EXPECT_EQ(rig.fluid.activate(3), ACTIVATE_OK);
    // This also shows that the comparison can tell rates apart, without which the equal files
    // above would prove nothing.
    EXPECT_NE(precalc(rig), at30);

    rig.host.scene().fps = 30;
    EXPECT_EQ(rig.fluid.activate(3), ACTIVATE_OK);
    // Returning to 30 gives the first file again byte for byte, so the runs in between leave no
    // trace in the result.
    EXPECT_EQ(precalc(rig), at30);
}

} // namespace
