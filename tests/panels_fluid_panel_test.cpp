// "Fluid Parameters" and "Advanced Fluid Parameters" through the loaded
// module and the stand-in panels: placement, what is shown, what OK and
// Cancel keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "tests/support/harness.h"

namespace {

using Views = std::vector<host::ControlView>;

// The scene is complete before the rig is built from it, so a test that needs another screen size
// passes it here. The one object, "Water", spans 0 to 3 on both axes with 4 by 4 points.
harness::Rig makeRig(int screenW = 1024, int screenH = 768) {
    auto scene = harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4)});
    scene.screenWidth = screenW;
    scene.screenHeight = screenH;
    return harness::Rig(scene);
}

// Returns the first recorded panel with this title, or nullptr if none was opened, so callers
// assert before using it. The pointer refers to an entry of the rig's history and must not outlive
// the rig.
const host::PanelView *findPanel(harness::Rig &rig, const std::string &title) {
    for (const auto &v : rig.panels().history())
        if (v.title == title) return &v;
    return nullptr;
}

// Compared in full and also by length, so the run of spaces in the middle counts.
const std::string kInfoLine = "Ondara: fluid surface and splash displacement maps      Version 1.11";

} // namespace

TEST(FluidPanel, IsCentredAndLaidOutRowByRow) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    std::vector<int> descWidths;
    std::vector<bool> wired;
    // Descriptor widths and handlers are taken from the live panel as it opens. The hook appends
    // for each panel opened, so the 23 entries expected below hold only while this test opens the
    // main panel alone.
    rig.panels().onOpen = [&](const host::Panel &p) {
        for (const auto &c : p.controls) {
            descWidths.push_back(c->desc.width);
            wired.push_back(c->handler != nullptr && c->userData != nullptr);
        }
    };
    // Answers are queued before options() runs, since that call opens the panel and plays them
    // back.
    rig.panels().cancel();
    EXPECT_EQ(rig.options(water), 0);
    const auto *view = findPanel(rig, "Fluid Parameters");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->blocking);
    // Centred on 1024 x 768: (1024 - 420) / 2 = 302 and (768 - 460) / 2 = 154.
    EXPECT_EQ(view->x, 302);
    EXPECT_EQ(view->y, 154);
    EXPECT_EQ(view->w, 420);
    EXPECT_EQ(view->h, 460);

    const Views &c = view->atOpen;
    // The second control of the points pair and of the frames pair has an empty label, which is
    // why other tests address them by 1-based position, "@6" and "@16".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"FloatControl", "Minimum X: "},
        {"FloatControl", "Maximum X: "},
        {"FloatControl", "Minimum Z: "},
        {"FloatControl", "Maximum Z: "},
        {"NumControl", "Number of X, Z displacement points: "},
        {"NumControl", ""},
        {"ButtonControl", "Auto Configuration"},
        {"BoolControl", "Run Precalculated Surface"},
        {"FloatControl", "Wave Scale: "},
        {"FloatControl", "Splash Threshold Velocity: "},
        {"EditControl", "Effector Object(s) Prefix: "},
        {"FloatControl", "Effector Strength Multiplier: "},
        {"FloatControl", "Effector Core Radius: "},
        {"FloatControl", "Falloff Distance: "},
        {"NumControl", "First and last frames: "},
        {"NumControl", ""},
        {"EditControl", "Velocity file name: "},
        {"EditControl", "Surface file name: "},
        {"BoolControl", "Precalculate Surface"},
        {"ButtonControl", "Advanced Parameters"},
        {"BoolControl", "Record Velocities"},
        {"ButtonControl", "Precalculate"},
        {"InfoControl", ""},
    };
    // Must stop the test on a mismatch, because the loop and the position checks below index both
    // lists without further bounds checks.
    ASSERT_EQ(c.size(), expected.size());
    for (std::size_t k = 0; k < c.size(); ++k) {
        EXPECT_EQ(c[k].type, expected[k].first) << k + 1;
        EXPECT_EQ(c[k].label, expected[k].second) << k + 1;
    }
    // 0-based indices of the table's controls 1..23.
    auto beside = [&](int a, int b, int gap) {
        // Control b starts where a ends, plus the gap, and shares its row. Messages print the
        // 1-based number, as the "@" addresses do.
        EXPECT_EQ(c[std::size_t(b)].x, c[std::size_t(a)].x + c[std::size_t(a)].w + gap) << b + 1;
        EXPECT_EQ(c[std::size_t(b)].y, c[std::size_t(a)].y) << b + 1;
    };
    beside(0, 1, 0);
    beside(2, 3, 0);
    beside(4, 5, 0);
    beside(8, 9, 20);
    beside(12, 13, 0);
    beside(14, 15, 0);
    EXPECT_EQ(c[6].x, 10);
    EXPECT_EQ(c[7].x, 180);
    EXPECT_EQ(c[7].y, c[6].y);
    EXPECT_EQ(c[18].x, 40);
    EXPECT_EQ(c[19].x, 250);
    EXPECT_EQ(c[19].y, c[18].y);
    EXPECT_EQ(c[20].x, 40);
    EXPECT_EQ(c[21].x, 40);
    // Rows do not collapse: each row sits below the one before.
    EXPECT_GT(c[2].y, c[0].y);
    EXPECT_GT(c[20].y, c[18].y);

    EXPECT_EQ(c[22].value, kInfoLine);
    ASSERT_EQ(descWidths.size(), 23u);
    // The info control is as wide as its text has characters, so a changed line needs no separate
    // width.
    EXPECT_EQ(descWidths[22], int(kInfoLine.size()));
    EXPECT_EQ(descWidths[10], 40);
    EXPECT_EQ(descWidths[16], 40);
    EXPECT_EQ(descWidths[17], 40);
    // Indices 6, 19 and 21 are the three buttons. A button needs both a handler and user data to
    // count as wired, and no other control may have both.
    for (std::size_t k = 0; k < 23; ++k) EXPECT_EQ(wired[k], k == 6 || k == 19 || k == 21) << "control " << k + 1;
}

TEST(FluidPanel, ANarrowScreenGivesANegativePositionHalvedTowardZero) {
    // One pixel too small for centring in height and 21 in width: (399 - 420) / 2 = -10.5 becomes
    // -10, and (459 - 460) / 2 = -0.5 becomes 0. A shift or a floor would give -11 and -1.
    auto rig = makeRig(399, 459);
    auto water = rig.create(rig.fluid, "Water");
    rig.panels().cancel();
    rig.options(water);
    const auto *view = findPanel(rig, "Fluid Parameters");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->x, -10);
    EXPECT_EQ(view->y, 0);
}

TEST(FluidPanel, ShowsTheSettings) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    // Bits 1 and 4 tick the first and third boxes, the clear bit 2 leaves "Precalculate Surface"
    // empty, and 8 belongs to none of the three.
    f->Flags = 5 | 8;
    f->MinX = -2.5;
    f->GridZ = 7;
    std::strcpy(f->Prefix, "Ball");
    std::strcpy(f->SurfaceFilename, "lake.fsf");
    rig.panels().cancel();
    rig.options(water);
    const Views &c = findPanel(rig, "Fluid Parameters")->atOpen;
    EXPECT_EQ(c[7].value, "[x]");
    EXPECT_EQ(c[18].value, "[ ]");
    EXPECT_EQ(c[20].value, "[x]");
    EXPECT_EQ(c[0].value, "-2.5");
    EXPECT_EQ(c[5].value, "7");
    EXPECT_EQ(c[10].value, "Ball");
    // This name and the last frame, 60, were not set above: they are what a newly created instance
    // holds.
    EXPECT_EQ(c[16].value, "Ondara.vel");
    EXPECT_EQ(c[17].value, "lake.fsf");
    EXPECT_EQ(c[15].value, "60");
}

TEST(FluidPanel, OkCopiesBackAndRebuildsFlagsFromTheBoxes) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    // Sets the three box bits and four more. The expected result of 0 shows that OK builds the
    // value anew instead of changing only the box bits.
    f->Flags = 0x7f;
    auto &p = rig.panels();
    p.set("Run Precalculated Surface", "0");
    p.set("Precalculate Surface", "0");
    p.set("Record Velocities", "0");
    p.set("Minimum X: ", "-4");
    p.set("Maximum X: ", "4");
    p.set("Number of X, Z displacement points: ", "9");
    p.set("@6", "5");
    p.set("Wave Scale: ", "2.5");
    p.set("Effector Core Radius: ", "0.5");
    p.set("Effector Object(s) Prefix: ", "Stone");
    p.set("First and last frames: ", "3");
    p.set("@16", "33");
    p.set("Surface file name: ", "a_much_longer_surface_name.fsf");
    p.set("Velocity file name: ", std::string(50, 'v'));
    p.ok();
    EXPECT_EQ(rig.options(water), 0);
    // The streamed front() is evaluated only when the check fails, which is when the list has an
    // entry.
    EXPECT_TRUE(p.problems().empty()) << p.problems().front();
    EXPECT_EQ(f->Flags, 0);
    EXPECT_EQ(f->MinX, -4.0);
    EXPECT_EQ(f->MaxX, 4.0);
    EXPECT_EQ(f->GridX, 9);
    EXPECT_EQ(f->GridZ, 5);
    EXPECT_EQ(f->WaveScale, 2.5);
    EXPECT_EQ(f->CoreRadius, 0.5);
    EXPECT_STREQ(f->Prefix, "Stone");
    EXPECT_EQ(f->FirstFrame, 3);
    EXPECT_EQ(f->LastFrame, 33);
    // A name typed longer than the one shown survives whole, up to the field.
    EXPECT_STREQ(f->SurfaceFilename, "a_much_longer_surface_name.fsf");
    // Of 50 typed characters 39 are kept, and the string ends there.
    EXPECT_EQ(std::string(f->VelocityFilename), std::string(39, 'v'));
    // And the grid follows the new settings.
    EXPECT_EQ(f->nodesX, 10);
    // There is one node more than displacement points on each axis: 9 gives 10, and 5 gives 6.
    EXPECT_EQ(f->nodesZ, 6);
    EXPECT_TRUE(hasBuffers(f));

    const struct {
        const char *a, *b, *c;
        int flags;
    } boxes[] = {{"1", "0", "0", 1}, {"0", "1", "0", 2}, {"0", "0", "1", 4}, {"1", "1", "1", 7}};
    // Each round starts from 0x70, bits without a box, so any that leaked through OK would show.
    // With all boxes ticked the result is 1 + 2 + 4 = 7.
    for (const auto &b : boxes) {
        f->Flags = 0x70;
        p.set("Run Precalculated Surface", b.a);
        p.set("Precalculate Surface", b.b);
        p.set("Record Velocities", b.c);
        p.ok();
        rig.options(water);
        EXPECT_EQ(f->Flags, b.flags);
    }
}

TEST(FluidPanel, CancelKeepsEveryFieldYetRebuildsTheBuffers) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    // 0x13 includes 0x10, which has no box: OK would drop it, while Cancel must keep it.
    f->Flags = 0x13;
    f->frame = 12;
    f->time = 0.4;
    f->prevTime = 0.39;
    f->height[6] = 0.75;
    f->flow[3] = 1.5;
    // Taken after the fields are changed and before the edits are queued, so equality afterwards
    // means that none of the typed values reached the saved settings.
    const auto before = water.save();
    auto &p = rig.panels();
    p.set("Minimum X: ", "-9");
    p.set("Number of X, Z displacement points: ", "12");
    p.set("Record Velocities", "1");
    p.set("Effector Object(s) Prefix: ", "Other");
    p.cancel();
    EXPECT_EQ(rig.options(water), 0);
    EXPECT_EQ(water.save(), before);
    // The marks left in the buffers are gone, while frame and both times survive. The arrays are
    // read through f again because a rebuild may replace them.
    EXPECT_EQ(f->height[6], 0.0);
    EXPECT_EQ(f->flow[3], 0.0);
    EXPECT_EQ(f->pressure[0], -1.0);
    EXPECT_EQ(f->frame, 12);
    EXPECT_EQ(f->time, 0.4);
    EXPECT_EQ(f->prevTime, 0.39);
}

TEST(FluidPanel, WithoutPanelServicesReturnsTwoAndStillRebuilds) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    // Written straight to the field, so the node count is stale until options() recomputes it: 6
    // points become 7 nodes even though no panel opens.
    f->GridX = 6;
    f->height[0] = 3.0;
    rig.host.withhold(host::kPanelServices);
    EXPECT_EQ(rig.options(water), 2);
    EXPECT_TRUE(rig.panels().history().empty());
    EXPECT_EQ(f->nodesX, 7);
    EXPECT_TRUE(hasBuffers(f));
    EXPECT_EQ(f->height[0], 0.0);
}

TEST(AdvancedPanel, OkWritesTheSevenFieldsWhichSurviveCancellingTheMainPanel) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    auto &p = rig.panels();
    // The press opens the second panel, so the edits up to the first ok() go to that one, and the
    // following cancel() answers the main panel.
    p.press("Advanced Parameters");
    p.set("Damping (0=none, 1=normal): ", "0.25");
    p.set("Damping edge width: ", "1.5");
    p.set("Edge damping: ", "20");
    p.set("Fluid Density: ", "998");
    p.set("Air Pressure: ", "99000");
    p.set("Steps Per Frame: ", "-3");
    p.set("Maximum allowable time step: ", "-0.5");
    p.ok();     // the advanced panel
    p.cancel(); // the main panel
    rig.options(water);
    EXPECT_TRUE(p.problems().empty()) << p.problems().front();
    EXPECT_EQ(f->Damping, 0.25);
    EXPECT_EQ(f->Edge, 1.5);
    EXPECT_EQ(f->EdgeDamping, 20.0);
    EXPECT_EQ(f->Rho, 998.0);
    EXPECT_EQ(f->AirPressure, 99000.0);
    // Negative step counts and time steps are stored as typed, with no clamping by the panel.
    EXPECT_EQ(f->StepsPerFrame, -3);
    EXPECT_EQ(f->MaxStep, -0.5);
    EXPECT_EQ(f->edgeCellsX, 2); // the grid follows the new Edge

    const auto *view = findPanel(rig, "Advanced Fluid Parameters");
    ASSERT_NE(view, nullptr);
    // Centred like the main panel: (1024 - 260) / 2 = 382 and (768 - 250) / 2 = 259.
    EXPECT_EQ(view->x, 382);
    EXPECT_EQ(view->y, 259);
    EXPECT_EQ(view->w, 260);
    EXPECT_EQ(view->h, 250);
    // Values at opening, before the queued edits, hence a new instance's settings in the order of
    // the controls.
    const std::vector<std::string> shown = {"1", "0", "10", "1000", "101000", "10", "0.02"};
    ASSERT_EQ(view->atOpen.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(view->atOpen[k].value, shown[k]) << k;
    EXPECT_EQ(view->atOpen[5].type, "NumControl");
}

TEST(AdvancedPanel, CancelLeavesTheSevenFields) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    const auto before = water.save();
    auto &p = rig.panels();
    p.press("Advanced Parameters");
    p.set("Damping (0=none, 1=normal): ", "0.25");
    p.set("Steps Per Frame: ", "4");
    // The mirror of the case above: the advanced panel is cancelled and the main one accepted. OK
    // still copies the main controls back, so equal saves also require untouched values to survive
    // the trip through their controls.
    p.cancel();
    p.ok();
    rig.options(water);
    EXPECT_EQ(water.save(), before);
}
