// The fluid settings block through the loaded module: what save writes, how
// many lines load reads for each version, round trips, and hostile lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "tests/support/harness.h"

namespace {

using Lines = std::vector<std::string>;

// Each call builds a separate host, so the messages counted in one test or loop pass hold nothing
// from an earlier one.
harness::Rig makeRig() { return harness::Rig(harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4)})); }

// The 25 lines of a block with every setting away from its default.
Lines oddBlock(int version = 111) {
    // The order is the format: tests replace lines by index, such as 5 for GridX, 14 for Prefix
    // and 24 for SurfaceFilename. Reals carry exactly six decimals, as save writes them, so a
    // loaded block can be compared with the saved one as text.
    return {"Version " + std::to_string(version),
            "MinX -1.250000",
            "MaxX 7.500000",
            "MinZ -2.000000",
            "MaxZ 5.125000",
            "GridX 9",
            "GridZ 6",
            "Rho 998.200000",
            "AirPressure 100000.500000",
            "WaveScale 2.500000",
            "StepsPerFrame 7",
            "MaxStep 0.015000",
            "CoreRadius 0.750000",
            "Falloff 1.750000",
            "Prefix Ball",
            "EffectorStrength 12345.678901",
            "VelocityFilename pond.vel",
            "Threshold 3.250000",
            "FirstFrame -4",
            "LastFrame 90",
            "Damping 0.500000",
            "EdgeDamping 12.000000",
            "Edge 0.400000",
            "Flags 6",
            "SurfaceFilename pond.fsf"};
}

} // namespace

TEST(FluidBlockSave, WritesTwentyFiveLinesOfTheDefaults) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    const Lines expected = harness::fluidBlock();
    // Starts non-null so that the check below proves save cleared it.
    const char *error = "unset";
    EXPECT_EQ(water.save(&error), expected);
    EXPECT_EQ(error, nullptr);
}

TEST(FluidBlockLoad, RoundTripsEverySetting) {
    auto rig = makeRig();
    auto a = rig.create(rig.fluid, "Water", oddBlock());
    EXPECT_EQ(a.linesRead(), 25);
    const Lines saved = a.save();
    // Holds only because no value in the block needs more than six decimals; a finer one would
    // come back rounded.
    EXPECT_EQ(saved, oddBlock());
    // Save into a fresh instance and save again: byte for byte the same.
    auto b = rig.create(rig.fluid, "Water", saved);
    EXPECT_EQ(b.save(), saved);
    const auto *f = b.as<FluidInstance>();
    EXPECT_EQ(f->GridX, 9);
    EXPECT_EQ(f->FirstFrame, -4);
    EXPECT_STREQ(f->Prefix, "Ball");
    EXPECT_STREQ(f->SurfaceFilename, "pond.fsf");
    EXPECT_DOUBLE_EQ(f->EffectorStrength, 12345.678901);
    EXPECT_TRUE(rig.messageLines().empty());
}

// The version alone decides how many lines are read: 106 stops after its first line, 107 and 109
// read 23, 110 adds Flags, and 111 adds SurfaceFilename. A later version such as 200 reads like
// 111.
TEST(FluidBlockLoad, ReadsAsManyLinesAsTheVersionHolds) {
    const struct {
        int version;
        int lines;
        bool flags;
        bool surface;
    } cases[] = {
        {106, 1, false, false}, {107, 23, false, false}, {109, 23, false, false},
        {110, 24, true, false}, {111, 25, true, true},   {200, 25, true, true},
    };
    for (const auto &c : cases) {
        auto rig = makeRig();
        Lines block = oddBlock(c.version);
        // A reader that ran on to the end of the block would count 26 lines here.
        block.push_back("Extra 1"); // never read
        auto water = rig.create(rig.fluid, "Water", block);
        const auto *f = water.as<FluidInstance>();
        EXPECT_EQ(water.linesRead(), c.lines) << c.version;
        // The block holds "Flags 6" for every version, so 0 shows that the line was left unread
        // and the default stayed.
        EXPECT_EQ(f->Flags, c.flags ? 6 : 0) << c.version;
        EXPECT_STREQ(f->SurfaceFilename, c.surface ? "pond.fsf" : "Ondara.fsf") << c.version;
        EXPECT_EQ(f->GridX, c.lines > 1 ? 9 : 4) << c.version;
        if (c.lines == 1) {
            // The refusal is one message box; its two lines are joined by " | ".
            EXPECT_EQ(rig.messageLines(),
                      Lines{"error: Ondara: previous versions unsupported | You must reset Ondara parameters"});
        } else {
            EXPECT_TRUE(rig.messageLines().empty()) << c.version;
        }
    }
}

TEST(FluidBlockLoad, RefusesAVersionLineWithoutANumber) {
    // The first word is skipped as the key, so a bare "111" is refused too: it is taken for the
    // key and no number follows.
    for (const char *line : {"Version", "Version x111", "", "   ", "111"}) {
        auto rig = makeRig();
        Lines block = oddBlock();
        block[0] = line;
        auto water = rig.create(rig.fluid, "Water", block);
        EXPECT_EQ(water.linesRead(), 1) << '"' << line << '"';
        // 4 is the default, not the block's 9: a refused block changes no setting.
        EXPECT_EQ(water.as<FluidInstance>()->GridX, 4) << line;
        EXPECT_EQ(rig.messageLines().size(), 1u) << line;
    }
    // A version past the int range saturates and reads as a new block.
    auto rig = makeRig();
    Lines block = oddBlock();
    // Saturated, the number is still at least 111, so all 25 lines are read.
    block[0] = "Version 99999999999999999999";
    auto water = rig.create(rig.fluid, "Water", block);
    EXPECT_EQ(water.linesRead(), 25);
}

TEST(FluidBlockLoad, KeysAreSkippedNotCompared) {
    auto rig = makeRig();
    Lines block = oddBlock();
    block[1] = "Whatever 2.5";
    // Index 5 is GridX's place, so the 12 goes there whatever the key says.
    block[5] = "GridZ 12"; // position decides: this is GridX
    auto water = rig.create(rig.fluid, "Water", block);
    EXPECT_EQ(water.as<FluidInstance>()->MinX, 2.5);
    EXPECT_EQ(water.as<FluidInstance>()->GridX, 12);
}

TEST(FluidBlockLoad, LinesThatDoNotConvertKeepTheirField) {
    auto rig = makeRig();
    Lines block = oddBlock();
    block[1] = "MinX";       // no value
    block[5] = "GridX many"; // not a number
    block[14] = "Prefix ";   // empty text
    block[16] = "VelocityFilename two words";
    // Indices 0 to 19 remain, the last being LastFrame.
    block.resize(20); // the block ends after LastFrame
    auto water = rig.create(rig.fluid, "Water", block);
    const auto *f = water.as<FluidInstance>();
    // The count stays 25 because the loader asks for every line its version holds, and the empty
    // ones past the end count as read.
    EXPECT_EQ(water.linesRead(), 25);
    EXPECT_EQ(f->MinX, 0.0);
    EXPECT_EQ(f->GridX, 4);
    EXPECT_STREQ(f->Prefix, "FluidNull");
    // Text is read as a single word, so it stops at the first space and "words" is dropped.
    EXPECT_STREQ(f->VelocityFilename, "two");
    EXPECT_EQ(f->LastFrame, 90);
    // Past the end every line is empty: those fields keep their defaults.
    EXPECT_EQ(f->Damping, 1.0);
    EXPECT_EQ(f->Flags, 0);
    EXPECT_STREQ(f->SurfaceFilename, "Ondara.fsf");
}

TEST(FluidBlockLoad, GridFollowsTheLoadedSettings) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water", oddBlock());
    const auto *f = water.as<FluidInstance>();
    // One node more than the grid setting along each axis: GridX 9 gives 10, GridZ 6 gives 7.
    EXPECT_EQ(f->nodesX, 10);
    EXPECT_EQ(f->nodesZ, 7);
    // The span is 7.5 + 1.25 = 8.75, divided by 8, one less than GridX, which gives 1.09375.
    EXPECT_DOUBLE_EQ(f->cellDX, 8.75 / 8);
    EXPECT_TRUE(hasBuffers(f));
    // 10 x 7 = 70 covers every node. At rest the height is 0 but the pressure is -1, so zeroed
    // memory alone would not pass.
    for (int n = 0; n < 70; ++n) {
        EXPECT_EQ(f->height[n], 0.0);
        EXPECT_EQ(f->pressure[n], -1.0);
    }
}

TEST(FluidBlockLoad, OverlongWordsAreCutToTheirField) {
    auto rig = makeRig();
    Lines block = oddBlock();
    block[14] = "Prefix " + std::string(120, 'p');
    // The cut falls within the 60 letters, so the extension is lost with the rest.
    block[24] = "SurfaceFilename " + std::string(60, 's') + ".fsf";
    auto water = rig.create(rig.fluid, "Water", block);
    const auto *f = water.as<FluidInstance>();
    // 39 characters are kept, which with the terminating null make 40.
    EXPECT_EQ(std::string(f->Prefix), std::string(39, 'p'));
    EXPECT_EQ(std::string(f->SurfaceFilename), std::string(39, 's'));
    // Neighbouring fields are untouched.
    EXPECT_DOUBLE_EQ(f->EffectorStrength, 12345.678901);
    EXPECT_EQ(f->Damping, 0.5);
}

TEST(FluidBlockSave, ExtremeValuesStayWithinTheLineAndReadBack) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    // Set on the instance directly, as a host's edits would not reach such values. In plain
    // decimals this line would need 17 + 301 + 7 = 325 characters, so save has to turn to exponent
    // form.
    f->EffectorStrength = 1e300;
    // Also too long in plain form: 5 for the key and space, 1 for the sign, 121 digits and 7 for
    // the decimals make 134, over the 127 allowed.
    f->MinX = -1e120;
    f->MaxX = 1e-9;
    f->Rho = HUGE_VAL;
    f->Edge = std::nan("");
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    f->GridX = -2147483647 - 1;
    const Lines saved = water.save();
    ASSERT_EQ(saved.size(), 25u);
    for (const auto &line : saved) EXPECT_LE(line.size(), 127u) << line;
    EXPECT_EQ(saved[1], "MinX -1e+120");
    EXPECT_EQ(saved[2], "MaxX 0.000000");
    EXPECT_EQ(saved[7], "Rho inf");
    EXPECT_EQ(saved[15], "EffectorStrength 1e+300");
    EXPECT_EQ(saved[22], "Edge nan");

    auto back = rig.create(rig.fluid, "Water", saved);
    const auto *g = back.as<FluidInstance>();
    EXPECT_EQ(g->EffectorStrength, 1e300);
    EXPECT_EQ(g->MinX, -1e120);
    // The 1e-9 was saved as 0.000000, so small values are lost in a save while huge ones survive.
    EXPECT_EQ(g->MaxX, 0.0);
    EXPECT_EQ(g->Rho, HUGE_VAL);
    // NaN never compares equal to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(g->Edge));
    EXPECT_EQ(g->GridX, -2147483647 - 1);
    EXPECT_FALSE(hasBuffers(g)); // such a grid gets no buffers, and loading survives it
}

TEST(FluidBlockSave, SixDecimalsRoundedAndSignedZero) {
    auto rig = makeRig();
    auto water = rig.create(rig.fluid, "Water");
    auto *f = water.as<FluidInstance>();
    f->MinX = 0.25;
    // Rounds to zero at six decimals but keeps its sign in the text.
    f->MaxX = -4e-7;
    // This value rounds down and the next one up, so both are saved as 2.000000.
    f->MinZ = 2.0000004;
    f->MaxZ = 1.9999996;
    const Lines saved = water.save();
    EXPECT_EQ(saved[1], "MinX 0.250000");
    EXPECT_EQ(saved[2], "MaxX -0.000000");
    EXPECT_EQ(saved[3], "MinZ 2.000000");
    EXPECT_EQ(saved[4], "MaxZ 2.000000");
    auto back = rig.create(rig.fluid, "Water", saved);
    // Negative zero equals 0.0, so this passes whichever sign load brings back.
    EXPECT_EQ(back.as<FluidInstance>()->MaxX, 0.0);
}
