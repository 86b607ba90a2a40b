// Pictures of a run, drawn from recorded frames without the module: the
// water where it should be and coloured as it should be, particles shown
// or hidden, the contact sheet's tiles and plots, PNG files that decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>

#include "host/scene.h"
#include "support/harness.h"
#include "tool/cachefile.h"
#include "tool/pictures/recorder.h"

namespace fs = std::filesystem;
using pictures::Image;
using pictures::Recorder;
using pictures::Rgb;

namespace {

// Every render except the contact sheets and PNG files has this size. Positions are compared in
// its pixels, so tolerances such as kH / 3 (80 rows) depend on it.
constexpr int kW = 320, kH = 240;

// An 11 x 11 pond over [0, 10] x [0, 10], node (i, j) at point j * 11 + i.
const std::vector<float> &pond() {
    // Built once and shared by reference. It holds three floats for each of the 121 nodes, and
    // since nodes are one unit apart, node (i, j) rests at x = i, z = j.
    static const std::vector<float> points = host::gridPoints(0, 0, 10, 10, 11, 11);
    return points;
}

// Turns flat x, y, z triples into vectors without moving anything. The k + 2 bound drops an
// incomplete triple at the end, and empty input gives an empty result.
std::vector<host::Vec3> displaced(const std::vector<float> &points) {
    std::vector<host::Vec3> out;
    for (std::size_t k = 0; k + 2 < points.size(); k += 3) out.push_back({points[k], points[k + 1], points[k + 2]});
    return out;
}

// The pond with node (i, j) raised by `dy`.
std::vector<host::Vec3> raised(int i, int j, double dy) {
    auto out = displaced(pond());
    // Component 1 is the height. Node (3, 7) is element 7 * 11 + 3 = 80, so swapping i and j would
    // raise the mirrored node (7, 3), element 40.
    out[std::size_t(j * 11 + i)][1] += dy;
    return out;
}

// The point must project inside the picture. The checks are EXPECT because gtest's ASSERT macros
// need a void function, so a failure is recorded and the lookup still runs. Truncation picks the
// pixel: x = 12.7 falls in column 12.
Rgb pixelAt(const Recorder &r, const Image &image, const host::Vec3 &p) {
    double x = 0, y = 0;
    EXPECT_TRUE(r.project(p, image.width, image.height, x, y));
    EXPECT_TRUE(x >= 0 && y >= 0 && x < image.width && y < image.height) << x << ", " << y;
    return image.at(int(x), int(y));
}

// An unweighted sum, so a difference of 150 means 50 per channel on average.
int brightness(Rgb c) { return c.r + c.g + c.b; }
// Red must be strong and well above blue. White fails, since 255 is not greater than 255 + 80, so
// the white frame number is not mistaken for a particle.
bool orange(Rgb c) { return c.r > 180 && c.r > c.b + 80; }

void recordPond(Recorder &r, int frame, const std::vector<host::Vec3> &surface) {
    // The rest points are always the flat pond and only the surface varies. Both lists must use
    // the same node order, because entry k of one is paired with entry k of the other.
    r.record(frame, "Water", "WK_Ondara", pond(), {}, surface);
}

TEST(Pictures, FlatWaterIsOneUniformColour) {
    Recorder r;
    recordPond(r, 0, displaced(pond()));
    recordPond(r, 1, displaced(pond()));
    const Image image = r.renderFrame(1, kW, kH, 2);
    ASSERT_EQ(image.width, kW);
    ASSERT_EQ(image.height, kH);
    const Rgb water = pixelAt(r, image, {5, 0, 5});
    EXPECT_GT(water.b, water.r) << "water is blue";
    // Every pixel inside the pond, well away from its border, has that colour.
    int inside = 0;
    // About 45 steps each way, some 2025 samples. Rounding in the repeated 0.2 may drop the last
    // step, leaving 44 * 44 = 1936, which is why the count below is only checked against 1500.
    // That check keeps the loops from passing without testing anything.
    for (double z = 0.6; z <= 9.4; z += 0.2)
        for (double x = 0.6; x <= 9.4; x += 0.2) {
            ++inside;
            ASSERT_EQ(pixelAt(r, image, {x, 0, z}), water) << "at " << x << ", " << z;
        }
    EXPECT_GT(inside, 1500);
    // Outside the pond: background.
    EXPECT_NE(image.at(2, kH - 3), water);
}

TEST(Pictures, ARaisedNodeShowsWhereItIs) {
    // Frame 0 flat, frame 1 with node (3, 7) raised: the run's colour scale
    // makes the crest bright and leaves the rest at the rest colour.
    Recorder r;
    recordPond(r, 0, displaced(pond()));
    recordPond(r, 1, raised(3, 7, 0.8));
    const Image flat = r.renderFrame(0, kW, kH, 1);
    const Image wave = r.renderFrame(1, kW, kH, 1);
    const Rgb rest = pixelAt(r, flat, {5, 0, 5});

    // Seen from above at an angle, from the +X +Z side: the near corner is
    // lower in the picture than the far one, and a raised node higher than
    // its rest place.
    auto row = [&](const host::Vec3 &p) {
        // Picture rows grow downwards, so a larger result means lower in the picture.
        double x = 0, y = 0;
        EXPECT_TRUE(r.project(p, kW, kH, x, y));
        return y;
    };
    EXPECT_GT(row({10, 0, 10}), row({0, 0, 0}) + kH / 3);
    EXPECT_LT(row({3, 0.8, 7}), row({3, 0, 7}));

    const Rgb crest = pixelAt(r, wave, {3, 0.8, 7});
    EXPECT_GT(brightness(crest), brightness(rest) + 150) << "the crest is much brighter";
    // Elsewhere, and at the mirrored node (7, 3), the water stays at rest.
    EXPECT_EQ(pixelAt(r, wave, {7, 0, 3}), rest);
    // This point lies inside a grid cell rather than on a node, so it also covers the colour
    // between nodes.
    EXPECT_EQ(pixelAt(r, wave, {8.5, 0, 1.5}), rest);
    // The same place in the flat frame keeps the rest colour: another frame's wave affects the
    // scale, not this picture's heights.
    EXPECT_EQ(pixelAt(r, flat, {3, 0, 7}), rest);

    // A trough: darker than the rest colour.
    Recorder t;
    // This run has no flat frame, so the trough is compared with an undisturbed spot in its own
    // picture instead of with `rest`, which came from another run.
    recordPond(t, 0, raised(6, 2, -0.8));
    const Image trough = t.renderFrame(0, kW, kH, 1);
    EXPECT_LT(brightness(pixelAt(t, trough, {6, -0.8, 2})), brightness(pixelAt(t, trough, {2, 0, 8})) - 60);
}

TEST(Pictures, PointOrderDoesNotChangeTheSurface) {
    // The grid is found from the points' places, not their order.
    std::vector<std::size_t> order(121);
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed gives the same order on each run of a given build, so a failure can be
    // repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<float> shuffled;
    std::vector<host::Vec3> shuffledWave;
    const auto wave = raised(3, 7, 0.8);
    // Rest point and displaced point are taken with the same k, so each node keeps its own
    // displacement and only the order of the nodes changes.
    for (std::size_t k : order) {
        shuffled.insert(shuffled.end(), {pond()[3 * k], pond()[3 * k + 1], pond()[3 * k + 2]});
        shuffledWave.push_back(wave[k]);
    }
    Recorder a, b;
    recordPond(a, 0, wave);
    b.record(0, "Water", "WK_Ondara", shuffled, {}, shuffledWave);
    // Both use frame number 0, so the number in the corner matches too and the whole pixel buffers
    // can be compared exactly.
    EXPECT_EQ(a.renderFrame(0, kW, kH, 1).rgb, b.renderFrame(0, kW, kH, 1).rgb);
}

TEST(Pictures, ParticlesInFlightShowHiddenOnesDoNot) {
    Recorder r;
    const std::vector<float> slots = host::particlePoints(4);
    const std::vector<std::string> settings = {"Version 110", "Particles 4", "HideY -999.000000"};
    recordPond(r, 0, displaced(pond()));
    // Three slots lie at -999.1, below the HideY of -999, and count as hidden. Only slot 1 is in
    // flight, above the middle of the pond.
    r.record(0, "Splash", "WK_Brisel", slots, settings, {{0, -999.1, 0}, {5, 1.5, 5}, {0, -999.1, 0}, {0, -999.1, 0}});
    const Image image = r.renderFrame(0, kW, kH, 2);
    double px = 0, py = 0;
    ASSERT_TRUE(r.project({5, 1.5, 5}, kW, kH, px, py));
    EXPECT_TRUE(orange(image.at(int(px), int(py))));
    // Nothing else is drawn as a particle.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (orange(image.at(x, y))) {
                // Projected positions are continuous while x and y are pixel indices, so the
                // distance is taken from the pixel's centre: column 100 is centred at 100.5.
                ASSERT_LT(std::hypot(x + 0.5 - px, y + 0.5 - py), 4.0) << x << ", " << y;
            }

    // A particle below the surface is behind the water.
    Recorder under;
    recordPond(under, 0, displaced(pond()));
    // At -0.5 the particle is far above HideY, so the setting does not hide it. Only the water
    // surface at height 0 can cover it.
    under.record(0, "Splash", "WK_Brisel", host::particlePoints(1), settings, {{5, -0.5, 5}});
    const Image hidden = under.renderFrame(0, kW, kH, 2);
    for (int y = 0; y < hidden.height; ++y)
        for (int x = 0; x < hidden.width; ++x) ASSERT_FALSE(orange(hidden.at(x, y)));
}

TEST(Pictures, TheFrameNumberIsWrittenInTheCorner) {
    Recorder r;
    recordPond(r, 7, displaced(pond()));
    recordPond(r, 123, displaced(pond()));
    // renderFrame takes the position in the recording, not the frame number: 0 is frame 7 and 1 is
    // frame 123.
    const Image a = r.renderFrame(0, kW, kH, 1), b = r.renderFrame(1, kW, kH, 1);
    // Counts pure white pixels in the top left 80 x 16 area, where the number is drawn.
    auto white = [](const Image &im) {
        int n = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 80; ++x) n += im.at(x, y) == Rgb{255, 255, 255};
        return n;
    };
    EXPECT_GT(white(a), 20);
    EXPECT_GT(white(b), white(a)) << "three digits take more ink than one";
    EXPECT_EQ(r.frameNumber(1), 123);
}

// Tiles found in the picture: connected areas that are not sheet background,
// above the plots.
int countTiles(const Image &sheet, int bottom) {
    std::vector<char> seen(std::size_t(sheet.width) * std::size_t(bottom), 0);
    int tiles = 0;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < sheet.width; ++x) {
            if (seen[std::size_t(y * sheet.width + x)] || sheet.at(x, y) == pictures::kSheetBackground) continue;
            ++tiles;
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[std::size_t(y * sheet.width + x)] = 1;
            while (!todo.empty()) {
                auto [cx, cy] = todo.back();
                todo.pop_back();
                const int nb[4][2] = {{cx + 1, cy}, {cx - 1, cy}, {cx, cy + 1}, {cx, cy - 1}};
                for (auto &n : nb) {
                    // The bounds come before the index: column -1 would otherwise land on the last
                    // pixel of the row above.
                    if (n[0] < 0 || n[1] < 0 || n[0] >= sheet.width || n[1] >= bottom) continue;
                    char &s = seen[std::size_t(n[1] * sheet.width + n[0])];
                    if (s || sheet.at(n[0], n[1]) == pictures::kSheetBackground) continue;
                    // Marked when pushed, not when popped, so a pixel reached from several
                    // neighbours enters the stack once.
                    s = 1;
                    todo.push_back({n[0], n[1]});
                }
            }
        }
    return tiles;
}

TEST(Pictures, ContactSheetHasATileForEachFrameUpToItsLimit) {
    pictures::Options small;
    small.tileWidth = 64;
    small.tileHeight = 48;
    // Six tiles fill a row, so 7 frames need a second one. 24 tiles in 4 rows is the limit: with
    // 25 frames one is left out, and with 90 the tiles are spread over the run.
    const struct {
        int frames;
        int tiles;
        int rows;
    } cases[] = {{1, 1, 1}, {6, 6, 1}, {7, 7, 2}, {24, 24, 4}, {25, 24, 4}, {90, 24, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        Recorder r(small);
        for (int f = 0; f < c.frames; ++f) recordPond(r, f, raised(f % 11, 5, 0.1 * (f % 3)));
        const pictures::SheetLayout layout = r.sheetLayout();
        // Must stop the test on a mismatch, because front() and back() below need a list that is
        // not empty.
        ASSERT_EQ(layout.tiles.size(), std::size_t(c.tiles));
        EXPECT_EQ(layout.rows, c.rows);
        EXPECT_EQ(layout.tileFrames.front(), 0u);
        EXPECT_EQ(layout.tileFrames.back(), std::size_t(c.frames - 1)) << "the last frame is shown";
        EXPECT_TRUE(std::is_sorted(layout.tileFrames.begin(), layout.tileFrames.end()));
        const Image sheet = r.contactSheet();
        EXPECT_EQ(sheet.width, layout.width);
        EXPECT_EQ(sheet.height, layout.height);
        // The scan ends above the plots, which would otherwise be counted as tiles.
        EXPECT_EQ(countTiles(sheet, layout.peakPlot.y - 16), c.tiles);
    }
}

TEST(Pictures, PlotsCountEventsFromTheVelocityFileOrTheLaunches) {
    harness::TempDir temp;
    const fs::path dir = temp.path();
    std::string vel;
    cachefile::putInt32(vel, 30);
    cachefile::putDouble(vel, 1.0);
    cachefile::putDouble(vel, 1.0);
    cachefile::putInt32(vel, 0);
    cachefile::putInt32(vel, 3);
    // Four records, each a frame number followed by six doubles: three for frame 1 and one for
    // frame 2, hence the expected counts 0, 3, 1, 0.
    for (int frame : {1, 1, 1, 2}) {
        cachefile::putInt32(vel, frame);
        for (int k = 0; k < 6; ++k) cachefile::putDouble(vel, 0.5);
    }
    const std::string velPath = (dir / "events.vel").string();
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // recorder reads it. Binary mode keeps bytes equal to a newline from being translated.
    std::ofstream(velPath, std::ios::binary) << vel;

    auto run = [&](const std::vector<std::string> &settings) {
        auto r = std::make_unique<Recorder>();
        const std::vector<host::Vec3> hide{{0, -999.1, 0}, {0, -999.1, 0}};
        // Slot 0 appears in frame 1 and slot 1 in frame 2, one launch each. Slot 0 is still in
        // flight in frame 2 and is not counted again, which gives 0, 1, 1, 0.
        const std::vector<std::vector<host::Vec3>> particles = {
            hide, {{1, 0.5, 1}, {0, -999.1, 0}}, {{1, 0.9, 1}, {2, 0.2, 2}}, hide};
        for (int f = 0; f < 4; ++f) {
            // Multiples of 0.25 are exact in binary, so the peak heights can be compared with ==.
            recordPond(*r, f, raised(2, 2, 0.25 * f));
            r->record(f, "Splash", "WK_Brisel", host::particlePoints(2), settings, particles[std::size_t(f)]);
        }
        // Called once all frames are recorded and before the counts and peaks are read.
        r->prepare();
        return r;
    };

    // File and launches disagree on frame 1, 3 against 1, so the result shows which source was
    // used.
    const auto fromFile = run({"Version 110", "Particles 2", "HideY -999.000000", "Filename " + velPath});
    EXPECT_TRUE(fromFile->eventsFromFile());
    EXPECT_EQ(fromFile->eventCounts(), (std::vector<int>{0, 3, 1, 0}));
    EXPECT_EQ(fromFile->peakHeights(), (std::vector<double>{0.0, 0.25, 0.5, 0.75}));

    // With no file at the given path the counts come from the launches. HideY is absent here too,
    // yet slots at -999.1 still count as hidden.
    const auto launched = run({"Version 110", "Particles 2", "Filename " + (dir / "missing.vel").string()});
    EXPECT_FALSE(launched->eventsFromFile());
    EXPECT_EQ(launched->eventCounts(), (std::vector<int>{0, 1, 1, 0}));
}

TEST(Pictures, PngFilesDecodeToThePicturesDrawn) {
    if (!pictures::havePng()) GTEST_SKIP() << "built without libpng";
    harness::TempDir temp;
    // The test does not create this subdirectory, so write() has to.
    const fs::path dir = fs::path(temp.path()) / "pictures";
    pictures::Options o;
    o.width = 200;
    o.height = 150;
    o.tileWidth = 80;
    o.tileHeight = 60;
    Recorder r(o);
    // Starts below zero to cover negative frame numbers in file names, and surfaces below rest
    // height.
    for (int f = -2; f <= 2; ++f) recordPond(r, f, raised(5, 5, 0.2 * f));
    std::string error;
    ASSERT_TRUE(r.write(dir.string(), error)) << error;

    for (std::size_t i = 0; i < r.frameCount(); ++i) {
        Image back;
        const std::string path = Recorder::framePath(dir.string(), r.frameNumber(i));
        ASSERT_TRUE(pictures::readPng(path, back, error)) << error;
        // Without a size the picture takes the one in the options, 200 x 150, as the written files
        // do. PNG is lossless, so the pixels must match exactly.
        const Image drawn = r.renderFrame(i);
        EXPECT_EQ(back.width, 200);
        EXPECT_EQ(back.height, 150);
        EXPECT_EQ(back.rgb, drawn.rgb) << path;
    }
    // The minus sign counts towards the width of four: -2 becomes -002, where 2 would be 0002.
    EXPECT_TRUE(fs::exists(dir / "frame_-002.png")) << "named as %04d prints the frame";
    Image sheet;
    ASSERT_TRUE(pictures::readPng(Recorder::sheetPath(dir.string()), sheet, error)) << error;
    EXPECT_EQ(sheet.rgb, r.contactSheet().rgb);

    // A file that is not a PNG is refused, not decoded.
    std::ofstream(dir / "bad.png") << "not a picture";
    EXPECT_FALSE(pictures::readPng((dir / "bad.png").string(), sheet, error));
}

} // namespace
