// The splash settings block, saved and loaded through the module file's
// callbacks as the stand-in host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "splash/splash_instance.h"
#include "tests/support/harness.h"

namespace {

using harness::kSplash;

// The order matters: loading goes by position, and the tests below replace entries by index, 0 for
// the version, 1 for the particle count, 6 for VScale and 7 for the file name.
const std::vector<std::string> kDefaults = {
    "Version 110",        "Particles 0",        "HideY -999.000000", "PerPoint 1",
    "SpreadPos 0.500000", "SpreadVel 0.500000", "VScale 1.000000",   "Filename Ondara.vel",
};

class SplashBlockTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so messages and instances never carry over
    // from one test to the next.
    harness::Rig rig{harness::scene({harness::displaced(harness::particleItem("Drops", 10), kSplash)})};

    host::Instance fresh() { return rig.create(rig.splash, "Drops"); }
};

// A birth time of -1.0 marks a free slot. The ASSERT macros leave only this helper when they fail,
// and they need it to return void.
void expectAllFree(const SplashInstance *s, int n) {
    ASSERT_EQ(s->slotCount, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(s->birthTime[i], -1.0) << i;
}

} // namespace

TEST_F(SplashBlockTest, NewInstanceSavesTheDefaults) {
    auto inst = fresh();
    // Starting from a non-null string shows that save itself resets the error to null.
    const char *error = "unset";
    EXPECT_EQ(inst.save(&error), kDefaults);
    EXPECT_EQ(error, nullptr);
}

TEST_F(SplashBlockTest, SavedValuesComeBackUnchanged) {
    // Every setting differs from its default, so a skipped line would be noticed. The numbers are
    // exact both in binary and in six decimals, which allows exact comparison after the trip
    // through text.
    const std::vector<std::string> lines = {
        "Version 110",        "Particles 250",      "HideY -12.125000", "PerPoint 4",
        "SpreadPos 0.250000", "SpreadVel 1.750000", "VScale 2.500000",  "Filename pond/splash.vel",
    };
    auto a = rig.create(rig.splash, "Drops", lines);
    EXPECT_EQ(a.linesRead(), 8);
    auto *s = a.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 250);
    EXPECT_EQ(s->HideY, -12.125);
    EXPECT_EQ(s->PerPoint, 4);
    EXPECT_EQ(s->SpreadPos, 0.25);
    EXPECT_EQ(s->SpreadVel, 1.75);
    EXPECT_EQ(s->VScale, 2.5);
    EXPECT_STREQ(s->Filename, "pond/splash.vel");
    EXPECT_EQ(a.save(), lines);

    // Save into a fresh instance and save again: the same lines.
    auto b = rig.create(rig.splash, "Drops", a.save());
    EXPECT_EQ(b.save(), lines);
    EXPECT_EQ(b.as<SplashInstance>()->VScale, 2.5);
    EXPECT_TRUE(rig.messageLines().empty());
}

// 107 is the lowest version accepted, and 2000000 shows that newer numbers are not turned away.
// The count of 12 proves that the lines after the version were applied, not just read.
TEST_F(SplashBlockTest, EveryVersionFrom107ReadsEightLines) {
    for (const char *version : {"Version 107", "Version 110", "Version 111", "Version 2000000"}) {
        std::vector<std::string> lines = kDefaults;
        lines[0] = version;
        lines[1] = "Particles 12";
        auto inst = rig.create(rig.splash, "Drops", lines);
        EXPECT_EQ(inst.linesRead(), 8) << version;
        EXPECT_EQ(inst.as<SplashInstance>()->Particles, 12) << version;
    }
    EXPECT_TRUE(rig.messageLines().empty());
}

// The load stops after the version line, so one line is read and the remaining seven are never
// asked for. A version line with no number is refused just like one below 107.
TEST_F(SplashBlockTest, OlderOrUnnumberedVersionIsRefused) {
    for (const char *version : {"Version 106", "Version 0", "Version -110", "Version", "Version x110", ""}) {
        SCOPED_TRACE(version);
        // The rig outlives the loop, so without this the second pass would also find the message
        // of the first.
        rig.host.clearMessages();
        std::vector<std::string> lines = kDefaults;
        lines[0] = version;
        lines[1] = "Particles 12";
        // Together with the particle count this differs from the defaults, so the save below would
        // reveal a refused block that had been applied in part.
        lines[6] = "VScale 3.0";
        auto inst = rig.create(rig.splash, "Drops", lines);
        EXPECT_EQ(inst.linesRead(), 1);
        EXPECT_EQ(rig.messageLines(), std::vector<std::string>{"error: Brisel: previous versions unsupported | "
                                                               "You must reset Brisel parameters"});
        EXPECT_EQ(inst.save(), kDefaults); // nothing changed
    }
}

TEST_F(SplashBlockTest, LoadRebuildsArraysAndNoiseWhateverTheBlock) {
    std::vector<std::string> lines = kDefaults;
    lines[1] = "Particles 7";
    auto inst = rig.create(rig.splash, "Drops", lines);
    auto *s = inst.as<SplashInstance>();
    expectAllFree(s, 7);
    EXPECT_EQ(s->noise.seed, 4518);
    // Checking table entries as well as the seed shows that the table was really filled with its
    // fixed values.
    EXPECT_EQ(s->noise.valueTable[0], 0.09575176848832134);
    EXPECT_EQ(s->noise.valueTable[1], 0.5988925833249896);

    // A refused block still leaves arrays for the count the instance holds.
    setBirthTime(s, 3, 1.0);
    // One slot in use and one spoiled table entry make the rebuild visible; without them, arrays
    // left untouched by the refused load would pass too.
    s->noise.valueTable[0] = 5.0;
    // The refusal is reported through the message service, so load still returns null here.
    EXPECT_EQ(inst.load({"Version 99"}), nullptr);
    expectAllFree(s, 7);
    EXPECT_EQ(s->noise.valueTable[0], 0.09575176848832134);
}

// Each line is scanned independently: "many", a bare key and a lone point yield no number and
// leave the default, while the good lines between them still apply. None of this raises a message.
TEST_F(SplashBlockTest, LinesWithoutValuesLeaveTheirFields) {
    const std::vector<std::string> lines = {
        "Version 110", "Particles many", "HideY",        "PerPoint 3",
        "SpreadPos .", "SpreadVel 2e-1", "VScale 1e999", "Filename",
    };
    auto inst = rig.create(rig.splash, "Drops", lines);
    auto *s = inst.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 0);
    EXPECT_EQ(s->HideY, -999.0);
    EXPECT_EQ(s->PerPoint, 3);
    EXPECT_EQ(s->SpreadPos, 0.5);
    EXPECT_EQ(s->SpreadVel, 0.2);
    EXPECT_STREQ(s->Filename, "Ondara.vel");
    EXPECT_TRUE(rig.messageLines().empty());
}

TEST_F(SplashBlockTest, KeysAreNotComparedAndShortBlocksKeepTheRest) {
    // Values land by position, so "Anything 9" sets Particles and "X -1.5" sets HideY. The lines
    // after them arrive empty and leave their fields alone.
    auto inst = rig.create(rig.splash, "Drops", {"V 110", "Anything 9", "X -1.5"});
    EXPECT_EQ(inst.linesRead(), 8); // past the end the host gives empty lines
    auto *s = inst.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 9);
    EXPECT_EQ(s->HideY, -1.5);
    EXPECT_EQ(s->PerPoint, 1);
    EXPECT_STREQ(s->Filename, "Ondara.vel");
    expectAllFree(s, 9);
}

TEST_F(SplashBlockTest, FileNamesAreOneWordOfAtMost39Characters) {
    std::vector<std::string> lines = kDefaults;
    lines[7] = "Filename two words.vel";
    auto a = rig.create(rig.splash, "Drops", lines);
    EXPECT_STREQ(a.as<SplashInstance>()->Filename, "two");

    lines[7] = "Filename " + std::string(60, 'n');
    auto b = rig.create(rig.splash, "Drops", lines);
    // The field holds 40 bytes with its terminator, so 39 of the 60 characters survive, and saving
    // writes the shortened name.
    EXPECT_EQ(std::string(b.as<SplashInstance>()->Filename), std::string(39, 'n'));
    EXPECT_EQ(b.save()[7], "Filename " + std::string(39, 'n'));
}

// The setting and the arrays are separate. Particles keeps the requested number and saves it
// again, while slotCount says how many slots really exist. Code that walks the arrays must
// therefore stop at slotCount, which is 0 here, because birthTime is null.
TEST_F(SplashBlockTest, HugeParticleCountLoadsWithoutArrays) {
    std::vector<std::string> lines = kDefaults;
    lines[1] = "Particles 2147483647";
    auto inst = rig.create(rig.splash, "Drops", lines);
    auto *s = inst.as<SplashInstance>();
    EXPECT_EQ(s->Particles, 2147483647);
    EXPECT_EQ(s->birthTime, nullptr);
    EXPECT_EQ(s->slotCount, 0);
    EXPECT_EQ(inst.save()[1], "Particles 2147483647");
}
