// `ondara check`, and `ondara precalc` / `ondara run` stopping a surface
// that diverges, through the built tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

// One pond to be written out by scene(). With the defaults the grid is 60 x 60 points 0.05 apart,
// so it is 59 x 0.05 = 2.95 wide, and 10 steps at 30 fps give steps of 1/300 s, which the tool
// reports as unstable. A test that needs a stable pond has to raise steps or cell: 146 steps on a
// grid of 200, or a cell of 1.0 on a grid of 4.
struct Fluid {
    int grid = 60;
    double cell = 0.05;
    int steps = 10;
    int lastFrame = 60;
    int flags = 2; // Precalculate Surface
    std::string version = "111";
    int effectors = 1;
    int points = 0; // 0: the grid's own
};

// A pond with one effector pressing down into its middle, as a scene file.
std::string scene(const Fluid &f) {
    // A row of n points spans n - 1 cells, so the far edge of a 200 grid is 9.95 and not 10.
    const double max = f.cell * (f.grid - 1);
    // The object's points and the solver's grid cover the same square but may differ in count.
    // With points at 5 and grid at 4, the object has 25 points against 16 grid nodes, the mismatch
    // that check reports.
    const int points = f.points ? f.points : f.grid;
    char buf[512];
    std::ostringstream s;
    s << "{\"fps\": 30, \"frames\": [0, " << f.lastFrame << "], \"items\": [\n";
    std::snprintf(buf, sizeof buf,
                  "{\"name\": \"Water\", \"points\": {\"grid\": {\"min\": [0, 0], \"max\": [%.6f, %.6f], "
                  "\"count\": [%d, %d]}},\n",
                  max, max, points, points);
    s << buf << " \"displacement\": {\"server\": \"WK_Ondara\", \"settings\": [";
    // The same keys in the same order as harness::fluidBlock. std::to_string prints a double with
    // six decimals, like the %.6f used for the points, so both extents come out as the same text.
    const std::string lines[] = {
        "Version " + f.version,
        "MinX 0.000000",
        "MaxX " + std::to_string(max),
        "MinZ 0.000000",
        "MaxZ " + std::to_string(max),
        "GridX " + std::to_string(f.grid),
        "GridZ " + std::to_string(f.grid),
        "Rho 1000.000000",
        "AirPressure 101000.000000",
        "WaveScale 1.000000",
        "StepsPerFrame " + std::to_string(f.steps),
        "MaxStep 0.020000",
        "CoreRadius 0.300000",
        "Falloff 0.800000",
        "Prefix FluidNull",
        "EffectorStrength 10000.000000",
        "VelocityFilename w.vel",
        "Threshold 4.000000",
        "FirstFrame 0",
        "LastFrame " + std::to_string(f.lastFrame),
        "Damping 1.000000",
        "EdgeDamping 10.000000",
        "Edge 0.000000",
        "Flags " + std::to_string(f.flags),
        "SurfaceFilename w.fsf",
    };
    for (std::size_t i = 0; i < std::size(lines); ++i) s << (i ? ", " : "") << '"' << lines[i] << '"';
    s << "]}}";
    for (int k = 0; k < f.effectors; ++k) {
        // The names count up from FluidNull0 and so match the Prefix setting. Every effector gets
        // the same track: over the middle of the pond, from height 1 at frame 0 down to -0.2 at
        // frame 15, just below the surface at rest.
        std::snprintf(buf, sizeof buf,
                      ",\n{\"name\": \"FluidNull%d\", \"position\": [{\"frame\": 0, \"value\": [%.6f, 1, %.6f]}, "
                      "{\"frame\": 15, \"value\": [%.6f, -0.2, %.6f]}]}",
                      k, max / 2, max / 2, max / 2, max / 2);
        s << buf;
    }
    s << "\n]}\n";
    return s.str();
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// frames[k] is the frame number stored with the heights in values[k]; readSurface fills both
// together, so they have the same length.
struct Surface {
    std::vector<int> frames;
    std::vector<std::vector<double>> values;
};

Surface readSurface(const std::string &bytes) {
    Surface s;
    // A missing file reads as an empty string through TempDir::read and ends here with no records,
    // so the callers' checks on the record count fail instead of the copies below reading past the
    // end.
    if (bytes.size() < 20) return s;
    std::int32_t gx, gz;
    std::memcpy(&gx, bytes.data() + 4, 4);
    std::memcpy(&gz, bytes.data() + 8, 4);
    // After a 20-byte header, each record is a 4-byte frame number and one 8-byte double per grid
    // node. A 60 x 60 grid gives 4 + 8 x 3600 = 28804 bytes a record.
    const std::size_t rec = 4 + 8 * std::size_t(gx) * std::size_t(gz);
    // A last record that was cut short is left out, because a record is read only if all its bytes
    // are there.
    for (std::size_t at = 20; at + rec <= bytes.size(); at += rec) {
        std::int32_t f;
        std::memcpy(&f, bytes.data() + at, 4);
        s.frames.push_back(f);
        std::vector<double> v(std::size_t(gx) * std::size_t(gz));
        std::memcpy(v.data(), bytes.data() + at + 4, rec - 4);
        s.values.push_back(std::move(v));
    }
    return s;
}

// The limit the tool names for these ponds: 100 times the larger of the
// extent (2.95) and the effector's held height (10000 / 9800).
constexpr double kLimit = 295.0;

// The finite test is needed beside the limit: a NaN compares false with everything, so fabs(h) >
// limit alone would let it pass as a sound height.
bool diverged(const std::vector<double> &heights, double limit = kLimit) {
    for (double h : heights)
        if (!std::isfinite(h) || std::fabs(h) > limit) return true;
    return false;
}

std::vector<double> objHeights(const std::string &text) {
    std::vector<double> ys;
    std::istringstream in(text);
    std::string line;
    // The v lines; the faces after them are not heights.
    while (std::getline(in, line)) {
        // rfind with position 0 looks at the start of the line only, and the space in the pattern
        // keeps out other tags that begin with v, such as vn or vt.
        if (line.rfind("v ", 0) != 0) continue;
        std::istringstream v(line);
        // The numbers are taken as words and y is converted by strtod, which understands nan and
        // inf. Extracting straight into a double is not sure to accept them, and those are the
        // values a diverged surface may hold.
        std::string tag, x, y;
        v >> tag >> x >> y;
        ys.push_back(std::strtod(y.c_str(), nullptr));
    }
    return ys;
}

} // namespace

TEST(StabilityTool, CheckSaysThePondIsUnstableAndHowManyStepsMakeItStable) {
    harness::TempDir dir;
    // Copied, so that the path is a relative one on every build.
    std::ifstream example(std::string(ONDARA_SOURCE_DIR) + "/examples/pond200.json", std::ios::binary);
    std::ostringstream text;
    text << example.rdbuf();
    // An example that could not be opened leaves the text empty; stopping here keeps that apart
    // from a failure of the tool.
    ASSERT_FALSE(text.str().empty());
    dir.write("pond200.json", text.str());
    const auto r = harness::runTool({"check", "pond200.json"}, dir.path());
    // check ends with 1 when it has something to warn about, with 0 when all is sound, and with 2
    // when there is nothing it can check, as the last test of this file shows.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "precalculation: 10 steps per frame at 30 fps, steps of 0.00333333 s, 14.5019 x "
                                "the limit: UNSTABLE"))
        << r.out;
    // The ratio falls as the steps get shorter: 10 steps are 14.5019 times over, so 145.019 steps
    // would just meet the limit, and the next whole number is 146.
    EXPECT_TRUE(contains(r.out, "StepsPerFrame 146 or more makes them stable")) << r.out;
    // 60 records of 4 + 8 x 200 x 200 = 320004 bytes, and the 20-byte header, make 19200260.
    EXPECT_TRUE(contains(r.out, "surface file pond200.fsf: 60 records, 19200260 bytes")) << r.out;
    EXPECT_TRUE(contains(r.out, "28-byte header")) << r.out;

    // The suggested count is fed back on a grid of the same size, so the advice and the verdict
    // are held to agree.
    Fluid f;
    f.grid = 200;
    f.steps = 146;
    dir.write("pond.json", scene(f));
    const auto ok = harness::runTool({"check", "pond.json"}, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(contains(ok.out, "all sound")) << ok.out;
}

TEST(StabilityTool, PrecalcWithTheSuggestedStepsStaysBounded) {
    harness::TempDir dir;
    Fluid f;
    f.grid = 200;
    f.steps = 146;
    f.lastFrame = 8; // the 60 frames of the example take ten seconds
    dir.write("pond.json", scene(f));
    const auto r = harness::runTool({"precalc", "pond.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    EXPECT_TRUE(contains(r.err, "Successfuly wrote precalculations!")) << r.err;
    const Surface s = readSurface(dir.read("w.fsf"));
    ASSERT_EQ(s.frames.size(), 8u);
    double largest = 0.0;
    for (const auto &rec : s.values)
        for (double h : rec) {
            // Checked before the maximum is taken, since std::max(largest, NaN) returns largest
            // and the NaN would go unnoticed.
            ASSERT_TRUE(std::isfinite(h));
            largest = std::max(largest, std::fabs(h));
        }
    EXPECT_GT(largest, 0.01); // it made waves
    EXPECT_LT(largest, 1.5);  // no deeper than the effector's pressure holds
}

TEST(StabilityTool, PrecalcStopsAtTheFirstDivergingFrame) {
    // The large pond's frames are written on a thread of their own, which
    // the watch may see a frame or two late; its limit is 100 times its
    // extent of 6.95.
    for (const auto &[grid, limit] : {std::pair{60, kLimit}, std::pair{140, 695.0}}) {
        SCOPED_TRACE("grid " + std::to_string(grid));
        harness::TempDir dir;
        Fluid pond;
        pond.grid = grid;
        dir.write("pond.json", scene(pond));
        // The whole run, for the frame where it goes wrong.
        const auto forced = harness::runTool({"precalc", "pond.json", "--object", "Water", "--force"}, dir.path());
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_TRUE(contains(forced.err, "ondara: warning: Water: precalculation steps of 0.00333333 s are unstable"))
            << forced.err;
        const std::string whole = dir.read("w.fsf"), wholeVelocities = dir.read("w.vel");
        const Surface all = readSurface(whole);
        ASSERT_EQ(all.frames.size(), 60u);
        // Stays -1 if no record diverges, which the assertion on a positive frame then catches.
        int first = -1;
        for (std::size_t k = 0; k < all.values.size() && first < 0; ++k)
            if (diverged(all.values[k], limit)) first = all.frames[k];
        ASSERT_GT(first, 0);
        // Leaves at least ten frames after the divergence, so that a run that stopped is clearly
        // shorter than the whole one, even if the watch is a frame or two late.
        ASSERT_LT(first, 50);
        // The colon and space after the number keep frame 5 from being found inside frame 51.
        EXPECT_TRUE(contains(forced.err, "frame " + std::to_string(first) + ": ")) << forced.err;
        EXPECT_TRUE(contains(forced.err, "(--force went on)")) << forced.err;

        // Runs in the same directory on purpose: the files of the forced run are now the ones from
        // before the run, which a stopped run has to leave alone.
        const auto r = harness::runTool({"precalc", "pond.json", "--object", "Water"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "the run stops if the surface diverges; --force lets it go on")) << r.err;
        EXPECT_TRUE(contains(r.err, "info: Precalculation aborted")) << r.err;
        EXPECT_TRUE(contains(r.err, "ondara: stopped: Water: frame " + std::to_string(first) + ": the surface "))
            << r.err;
        EXPECT_TRUE(contains(r.err, "w.fsf.diverged holds the frames up to it (the run's files end in .diverged; "
                                    "the files from before the run are as they were)"))
            << r.err;
        // The files from before the run stay; the stopped run's are beside them.
        EXPECT_EQ(dir.read("w.fsf"), whole);
        EXPECT_EQ(dir.read("w.vel"), wholeVelocities);
        // Neither file may be left with this suffix once the run has ended.
        EXPECT_FALSE(dir.exists("w.fsf.~ondara-kept") || dir.exists("w.vel.~ondara-kept"));
        const Surface cut = readSurface(dir.read("w.fsf.diverged"));
        // The records up to the diverging one, and the same as the full run's.
        ASSERT_EQ(cut.frames.size(), std::size_t(first) + 1);
        // The doubles are compared for exact equality, so stopping must not change the result of
        // any frame before the stop. A NaN would fail here, as it does not equal itself.
        for (std::size_t k = 0; k < cut.values.size(); ++k) EXPECT_EQ(cut.values[k], all.values[k]) << k;
    }
}

TEST(StabilityTool, RunStopsAtTheFirstDivergingFrame) {
    harness::TempDir dir;
    dir.write("pond.json", scene(Fluid{}));
    const auto forced = harness::runTool({"run", "pond.json", "--out", "all", "--force"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(contains(forced.err, "ondara: warning: Water: live steps of 0.00333333 s are unstable")) << forced.err;
    int first = -1;
    char name[64];
    for (int f = 0; f <= 60 && first < 0; ++f) {
        std::snprintf(name, sizeof name, "all/Water_%04d.obj", f);
        const auto ys = objHeights(dir.read(name));
        // One v line for each of the 60 x 60 points; a frame file that is missing gives none and
        // stops the test.
        ASSERT_EQ(ys.size(), 3600u) << name;
        if (diverged(ys)) first = f;
    }
    // Makes first - 1 a real frame after frame 0, whose file the stopped run must have written.
    ASSERT_GT(first, 1);

    const auto r = harness::runTool({"run", "pond.json", "--out", "cut"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "ondara: stopped: Water: frame " + std::to_string(first) + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, "; Water's frame " + std::to_string(first) + " and every later frame were not written"))
        << r.err;
    // The two sides of the cut: the frame before the divergence is on disk, and the diverging one
    // is not.
    std::snprintf(name, sizeof name, "cut/Water_%04d.obj", first - 1);
    EXPECT_TRUE(dir.exists(name));
    std::snprintf(name, sizeof name, "cut/Water_%04d.obj", first);
    EXPECT_FALSE(dir.exists(name));
}

TEST(StabilityTool, PrecalcWithoutSurfaceFileSaysItCannotWatch) {
    harness::TempDir dir;
    Fluid f;
    // Clears the Precalculate Surface bit. The steps are as unstable as before, but without a
    // surface file the tool has no heights to watch, so it says so and runs to the end with status
    // 0.
    f.flags = 0;
    f.lastFrame = 20;
    dir.write("pond.json", scene(f));
    const auto r = harness::runTool({"precalc", "pond.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Precalculate Surface is off, so the run cannot be watched")) << r.err;
    EXPECT_TRUE(contains(r.err, "Successfuly wrote precalculations!")) << r.err;
}

TEST(StabilityTool, CheckReportsEffectorsGridFitAndFileSizes) {
    harness::TempDir dir;
    Fluid f;
    f.grid = 4;
    f.cell = 1.0;
    // One more than the 40 effectors the tool says are used.
    f.effectors = 41;
    f.points = 5;
    dir.write("busy.json", scene(f));
    auto r = harness::runTool({"check", "busy.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "41 object items match the prefix \"FluidNull\": only the first 40")) << r.out;
    EXPECT_TRUE(contains(r.out, "the object has 25 points, the grid 4 x 4 = 16")) << r.out;
    EXPECT_TRUE(contains(r.out, "surface file w.fsf: 60 records, 7940 bytes")) << r.out;
    // The effector count and the point count are the two; the steps add none, since a cell of 1.0
    // puts them at 0.725095 of the limit.
    EXPECT_TRUE(contains(r.out, "2 warnings")) << r.out;

    // Takes back both causes of a warning and nothing else, so status 0 shows that they alone made
    // the first check fail.
    f.effectors = 1;
    f.points = 0;
    dir.write("fine.json", scene(f));
    r = harness::runTool({"check", "fine.json"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "precalculation: 10 steps per frame at 30 fps, steps of 0.00333333 s, 0.725095 x "
                                "the limit: stable"))
        << r.out;

    f.version = "106";
    dir.write("old.json", scene(f));
    r = harness::runTool({"check", "old.json"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "warning: loading the settings showed error: Ondara: previous versions unsupported"))
        << r.out;

    // The four ways to status 2: an object that is not in the scene, an item that has no
    // displacement, a scene file that does not exist, and no scene argument at all.
    EXPECT_EQ(harness::runTool({"check", "fine.json", "--object", "Nothing"}, dir.path()).status, 2);
    EXPECT_EQ(harness::runTool({"check", "fine.json", "--object", "FluidNull0"}, dir.path()).status, 2);
    EXPECT_EQ(harness::runTool({"check", "missing.json"}, dir.path()).status, 2);
    EXPECT_EQ(harness::runTool({"check"}, dir.path()).status, 2);
}
