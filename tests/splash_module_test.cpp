// The splash effect through the built module file and the stand-in host:
// create, load, new-time and evaluate on a particle object; the "Splash
// Parameters" panel with Auto Set; the message boxes the host records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/panels/fluid_panel.h"
#include "splash/splash_instance.h"
#include "splash_files.h"
#include "tests/support/harness.h"

using namespace splashtest;
using harness::kSplash;

namespace {

constexpr double kFps = 30.0;

// Builds the settings lines that an instance is loaded from. One spread value serves both position
// and velocity, and %f writes it with six decimals, so 0.25 becomes 0.250000. HideY is fixed at
// -50 because isHidden below tests for exactly that depth; the two have to change together.
std::vector<std::string> block(int particles, int perPoint, double spread, const char *file) {
    char pos[64], vel[64];
    std::snprintf(pos, sizeof pos, "SpreadPos %f", spread);
    std::snprintf(vel, sizeof vel, "SpreadVel %f", spread);
    return {"Version 110",
            "Particles " + std::to_string(particles),
            "HideY -50.000000",
            "PerPoint " + std::to_string(perPoint),
            pos,
            vel,
            "VScale 1.000000",
            std::string("Filename ") + file};
}

// Exact comparison works because the expected Y is computed as HideY - 0.1, not written as -50.1.
// The X and Z tests matter too: a hidden point goes to the origin column, whatever its source
// position was.
bool isHidden(const host::Vec3 &p) { return p[0] == 0.0 && p[1] == -50.0 - 0.1 && p[2] == 0.0; }

class SplashModuleTest : public ScratchDir {};

} // namespace

TEST_F(SplashModuleTest, ParticlesFlyOutOfTheFileEvents) {
    writeFile("drops.vel", velocityBytes({
                               {2, {1.0, 0.0, 2.0}, {0.5, 6.0, -0.25}},
                               {4, {3.0, 0.0, 1.0}, {0.0, 3.0, 0.0}},
                           }));
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 20), kSplash)}, kFps));
    // Two particles per event with zero spread make both follow the same path, so the expected
    // motion can be computed without the noise. The events fill slots 0 and 1, then 2 and 3, and
    // the other 16 points stay hidden throughout.
    auto inst = rig.create(rig.splash, "Drops", block(20, 2, 0.0, "drops.vel"));
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst.description(), std::string("Splash Displacement Map"));
    EXPECT_EQ(inst.flags(), 0);

    // Before any new-time and at frame 0 every point is hidden.
    for (const auto &p : inst.evaluate(rig.points("Drops"))) EXPECT_TRUE(isHidden(p));
    auto pts = rig.frame(inst, "Drops", 0);
    EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), isHidden));

    for (int f = 1; f <= 30; ++f) {
        pts = rig.frame(inst, "Drops", f);
        const double now = f / kFps;
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE("frame " + std::to_string(f) + " point " + std::to_string(k));
            const bool first = k < 2 && f >= 2, second = (k == 2 || k == 3) && f >= 4;
            if (!first && !second) {
                EXPECT_TRUE(isHidden(pts[k]));
                continue;
            }
            // Birth and current time are each divided by the frame rate before being subtracted.
            // Writing the age as (f - 2) / kFps could round differently and break the exact
            // comparisons below.
            const double born = (first ? 2 : 4) / kFps;
            const double age = now - born;
            // The launch speed upward is 1.1 times the file's Y velocity, while X and Z use theirs
            // unchanged. For the second event this gives 3.3, so y = 3.3 * age - 4.9 * age * age:
            // at frame 24 the age is 20/30 and y is about 0.02, still visible; at frame 25 it is
            // about -0.09 and the point is hidden.
            const double vy = first ? 1.1 * 6.0 : 1.1 * 3.0;
            const double y = 0.0 + vy * age - 4.9 * age * age;
            // Only a height below zero hides the particle. In the launch frame the age is 0 and y
            // is exactly 0.0, so the particle is already visible at the event's position.
            if (y < 0.0) {
                EXPECT_TRUE(isHidden(pts[k]));
                continue;
            }
            EXPECT_EQ(pts[k][0], (first ? 0.5 : 0.0) * age + (first ? 1.0 : 3.0));
            EXPECT_EQ(pts[k][1], y);
            EXPECT_EQ(pts[k][2], (first ? -0.25 : 0.0) * age + (first ? 2.0 : 1.0));
        }
    }
    // The second event's particles are back in the water by frame 30.
    EXPECT_TRUE(isHidden(pts[2]));
    EXPECT_FALSE(isHidden(pts[0]));
    EXPECT_TRUE(rig.messageLines().empty());
}

TEST_F(SplashModuleTest, CopyStartsWithFreeSlotsAndReadsOnlyAfterItsNextOpen) {
    writeFile("drops.vel", velocityBytes({{1, {0.5, 0, 0}, {0, 5, 0}}, {3, {0.7, 0, 0}, {0, 5, 0}}}));
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 8), kSplash)}, kFps));
    auto a = rig.create(rig.splash, "Drops", block(8, 1, 0.0, "drops.vel"));
    rig.frame(a, "Drops", 0);
    // Frame 1 launches the first event into slot 0 and leaves the frame 3 event pending in the
    // source. That pending event is what the copy takes along.
    rig.frame(a, "Drops", 1);
    auto b = rig.create(rig.splash, "Drops");
    EXPECT_EQ(b.copyFrom(a), nullptr);
    // The copy has every slot free and its source's pending event, but no
    // stream: it launches that event and reads nothing after it.
    auto pts = rig.frame(b, "Drops", 3);
    EXPECT_FALSE(isHidden(pts[0]));
    // The event's X velocity is 0, so X stays at the file's value and tells which event a slot
    // holds: 0.7 is the frame 3 event, in slot 0 because the copy did not inherit the source's
    // taken slot.
    EXPECT_EQ(pts[0][0], 0.7);
    EXPECT_TRUE(isHidden(pts[1]));
    a.destroy();
    pts = rig.frame(b, "Drops", 0); // the reset opens the file for the copy
    // The jump from frame 0 to 3 passes over frame 1, yet that event is launched as well. Both are
    // taken in file order, so 0.5 lands in slot 0 and 0.7 in slot 1, and the particle from before
    // the reset is gone.
    pts = rig.frame(b, "Drops", 3);
    EXPECT_EQ(pts[0][0], 0.5);
    EXPECT_EQ(pts[1][0], 0.7);
    EXPECT_TRUE(isHidden(pts[2]));
}

TEST_F(SplashModuleTest, VelocityFileMessagesReachTheHost) {
    writeFile("v31.vel", velocityBytes({{1, {0, 0, 0}, {0, 5, 0}}}, 31));
    writeFile("empty.vel", {});
    struct Case {
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {"missing.vel", "error: Brisel: Error opening velocity file"},
        {"empty.vel", "error: Brisel: Error reading version from velocity file"},
        {"v31.vel", "error: Bad version number in velocity file"},
    };
    for (const Case &c : cases) {
        harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 4), kSplash)}, kFps));
        auto inst = rig.create(rig.splash, "Drops", block(4, 1, 0.0, c.file));
        // A bad velocity file is reported by message only; the callback itself returns null, so
        // the host sees no error. Frames 0 and 1 each open the file and frame 2 does not, which
        // gives exactly two copies of the message for three calls.
        EXPECT_EQ(inst.newTime(0, 0.0), nullptr);
        EXPECT_EQ(inst.newTime(1, 1.0 / kFps), nullptr); // frame 1 opens again
        EXPECT_EQ(inst.newTime(2, 2.0 / kFps), nullptr);
        EXPECT_EQ(rig.messageLines(), (std::vector<std::string>{c.message, c.message})) << c.file;
        auto pts = inst.evaluate(rig.points("Drops"));
        EXPECT_TRUE(std::all_of(pts.begin(), pts.end(), isHidden));
    }
}

TEST_F(SplashModuleTest, AutoSetTakesThePointCountAndCancelKeepsIt) {
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 500), kSplash)}, kFps));
    auto inst = rig.create(rig.splash, "Drops", block(3, 2, 0.25, "keep.vel"));
    int draws = 0;
    // The draw callback runs while the panel is still up, so it can see a value that the final
    // state alone would not prove was shown. The single draw counted below is the refresh of the
    // count field after Auto Set.
    rig.panels().onDraw = [&](const host::Control &c) {
        if (c.label == "Number of Particles: ") {
            ++draws;
            EXPECT_EQ(c.integer, 500); // shown before the panel closes
        }
    };
    // The typed 7 and the button press take different routes. The typed value lives in the panel
    // and is dropped on Cancel, whereas Auto Set puts the count of 500 into the instance, where
    // Cancel does not undo it.
    rig.panels().set("Hidden Particle Y Value:", "7");
    rig.panels().press("Auto Set");
    rig.panels().cancel();
    EXPECT_EQ(rig.options(inst), 0);
    EXPECT_TRUE(rig.panels().problems().empty());
    EXPECT_EQ(draws, 1);

    auto *s = inst.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 500);
    EXPECT_EQ(s->slotCount, 500); // rebuilt after the panel, on Cancel too
    EXPECT_EQ(s->HideY, -50.0);   // the typed value was cancelled
    EXPECT_EQ(s->PerPoint, 2);
    EXPECT_EQ(s->SpreadPos, 0.25);
    EXPECT_STREQ(s->Filename, "keep.vel");
    EXPECT_EQ(rig.messageLines(), std::vector<std::string>{"info: Auto-set successful!"});
    // Auto Set loads the object once to count its points and must let go of it again, so no object
    // may remain open after the panel has closed.
    EXPECT_EQ(rig.host.objectLoads(), 1);
    EXPECT_EQ(rig.host.openObjects(), 0);

    ASSERT_EQ(rig.panels().history().size(), 1u);
    const host::PanelView &view = rig.panels().history()[0];
    EXPECT_EQ(view.title, "Splash Parameters");
    // Labels are matched in full, including the space after the colon. A label that is not found
    // gives a text no control would show, so the comparison fails with a readable value.
    auto shown = [&](const std::vector<host::ControlView> &cs, const std::string &label) {
        for (const auto &c : cs)
            if (c.label == label) return c.value;
        return std::string("(none)");
    };
    EXPECT_EQ(shown(view.atOpen, "Number of Particles: "), "3");
    EXPECT_EQ(shown(view.atClose, "Number of Particles: "), "500");
}

TEST_F(SplashModuleTest, PanelShowsTheSettingsAndOkCopiesThemBack) {
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 5), kSplash)}, kFps));
    auto inst = rig.create(rig.splash, "Drops", block(3, 2, 0.25, "Ondara.vel"));
    // The loaded block gives VScale as 1.0, so a different value is set directly. If OK rebuilt
    // the settings from the controls or from defaults, 2.5 would be lost.
    inst.as<SplashInstance>()->VScale = 2.5;
    rig.panels().set("Number of Particles:", "40");
    rig.panels().set("Hidden Particle Y Value:", "-3.5");
    rig.panels().set("Number of Particles per Point:", "6");
    rig.panels().set("Position Spread Fraction:", "0.125");
    rig.panels().set("Velocity Spread Fraction:", "0.875");
    rig.panels().set("Velocity file name:", "a/much/longer/velocity/name.vel");
    rig.panels().ok();
    EXPECT_EQ(rig.options(inst), 0);
    EXPECT_TRUE(rig.panels().problems().empty());

    auto *s = inst.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 40);
    // The slot count follows the new particle count, which shows that the arrays are rebuilt after
    // the values have been copied back; in the reverse order it would still be 3.
    EXPECT_EQ(s->slotCount, 40);
    EXPECT_EQ(s->HideY, -3.5);
    EXPECT_EQ(s->PerPoint, 6);
    EXPECT_EQ(s->SpreadPos, 0.125);
    EXPECT_EQ(s->SpreadVel, 0.875);
    EXPECT_EQ(s->VScale, 2.5); // not on the panel
    // A name longer than the one shown survives whole.
    EXPECT_STREQ(s->Filename, "a/much/longer/velocity/name.vel");

    const host::PanelView &view = rig.panels().history().at(0);
    std::vector<std::string> labels, types, values;
    for (const auto &c : view.atOpen) {
        labels.push_back(c.label);
        types.push_back(c.type);
        values.push_back(c.value);
    }
    // The order matters beyond appearance, since the checks below pick controls by index: 0 is the
    // count, 1 the button, 6 the file name and 7 the info line, whose label is empty.
    EXPECT_EQ(labels, (std::vector<std::string>{"Number of Particles: ", "Auto Set", "Hidden Particle Y Value: ",
                                                "Number of Particles per Point: ", "Position Spread Fraction: ",
                                                "Velocity Spread Fraction: ", "Velocity file name: ", ""}));
    EXPECT_EQ(types, (std::vector<std::string>{"NumControl", "ButtonControl", "FloatControl", "NumControl",
                                               "FloatControl", "FloatControl", "EditControl", "InfoControl"}));
    EXPECT_EQ(values[0], "3");
    EXPECT_EQ(values[2], "-50");
    EXPECT_EQ(values[3], "2");
    EXPECT_EQ(values[4], "0.25");
    EXPECT_EQ(values[6], "Ondara.vel");
    // The info line: the 50-character banner, six spaces, then the version.
    const std::string info = values[7];
    EXPECT_EQ(info, std::string(kFluidBanner) + "      Version 1.10");
    // The last term is the length of "Version 1.10". Checking the total as well guards the
    // banner's own length of 50, which the comparison above would not notice because it uses the
    // same constant.
    ASSERT_EQ(info.size(), 50u + 6u + 12u);
    EXPECT_EQ(view.atOpen[7].w > 0, true);

    // The button sits on the row of the count, 20 beyond its right edge.
    EXPECT_EQ(view.atOpen[1].y, view.atOpen[0].y);
    EXPECT_EQ(view.atOpen[1].x, view.atOpen[0].x + view.atOpen[0].w + 20);
}

TEST_F(SplashModuleTest, PanelIsCentredOnTheScreen) {
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 5), kSplash)}, kFps));
    auto inst = rig.create(rig.splash, "Drops");
    rig.panels().ok();
    EXPECT_EQ(rig.options(inst), 0);
    const host::PanelView &view = rig.panels().history().at(0);
    EXPECT_EQ(view.w, 430);
    EXPECT_EQ(view.h, 240);
    // The expected position assumes a 1024 by 768 screen: 594 / 2 = 297 across and 528 / 2 = 264
    // down.
    EXPECT_EQ(view.x, (1024 - 430) / 2);
    EXPECT_EQ(view.y, (768 - 240) / 2);
}

TEST_F(SplashModuleTest, AutoSetFailuresChangeNothing) {
    struct Case {
        const char *what;
        const char *withhold; // a global, or null
        bool failLoad;
        const char *message;
    };
    const Case cases[] = {
        {"no object access", host::kObjectAccess, false, "error: Cannot auto-set | Objacces.p plugin unavailable"},
        {"no object info", host::kObjectInfo, false, "error: Cannot auto-set | Object Info global unavailable"},
        {"object does not load", nullptr, true, "error: Cannot auto-set | Cannot load object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 500), kSplash)}, kFps));
        if (c.withhold) {
            rig.host.withhold(c.withhold);
            // Activation is run again with the global already withheld and must still succeed. A
            // missing optional global is reported only when Auto Set needs it, so the effect stays
            // usable without the button.
            EXPECT_EQ(rig.splash.activate(3), ACTIVATE_OK); // optional globals
        }
        rig.host.failObjectLoad = c.failLoad;
        auto inst = rig.create(rig.splash, "Drops", block(3, 1, 0.5, "Ondara.vel"));
        rig.panels().press("Auto Set");
        rig.panels().ok();
        // OK is pressed after the failed Auto Set, so the panel's values are copied back.
        // Particles must still be 3 then, which means the failure may not leave a zero or partial
        // count in the control either.
        EXPECT_EQ(rig.options(inst), 0);
        EXPECT_EQ(inst.as<SplashInstance>()->Particles, 3);
        EXPECT_EQ(rig.messageLines(), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.host.openObjects(), 0);
    }
}

TEST_F(SplashModuleTest, WithoutPanelServicesTheArraysAreStillRebuilt) {
    harness::Rig rig(harness::scene({harness::displaced(harness::particleItem("Drops", 5), kSplash)}, kFps));
    auto inst = rig.create(rig.splash, "Drops", block(3, 1, 0.5, "Ondara.vel"));
    // The panel services are withdrawn after the instance exists, so creation is unaffected and
    // only the options call has to do without them.
    rig.host.withhold(host::kPanelServices);
    auto *s = inst.as<SplashInstance>();
    setBirthTime(s, 0, 1.0);
    // The count is changed without a reallocation and one slot is marked as taken. The options
    // call returns 2 because no panel can open, but it must still rebuild to nine slots, and the
    // -1.0 expected in slot 0 shows that the old birth time was cleared, not carried over.
    s->Particles = 9;
    EXPECT_EQ(rig.options(inst), 2);
    EXPECT_EQ(s->slotCount, 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s->birthTime[i], -1.0) << i;
    EXPECT_TRUE(rig.panels().history().empty());
}
