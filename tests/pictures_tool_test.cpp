// Pictures and cache checks through the built tool: `ondara run --png`,
// the demo's pictures, and inspect/diff on the files the demo precalculated.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/harness.h"
#include "tool/cachefile.h"
#include "tool/pictures/recorder.h"

using harness::runTool;

namespace {

// The grid puts 13 points on a side of length 3, one every 0.25. Frames 0 to 5 include both ends,
// hence the six pictures expected below, while the keyed null sinks from y 0.5 to -0.2.
const char *const kScene = R"({
  "fps": 30,
  "frames": [0, 5],
  "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [13, 13]}},
     "displacement": {"server": "WK_Ondara"}},
    {"name": "FluidNull1", "position": [{"frame": 0, "value": [1.5, 0.5, 1.5]}, {"frame": 5, "value": [1.5, -0.2, 1.5]}]}
  ]
})";

// Binary mode keeps line-end translation out of the comparison. A file that cannot be opened gives
// an empty string, so two missing files would compare equal; callers first check that one of the
// two can be read.
std::string bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PicturesTool, RunWithPngDrawsEveryFrameAndASheet) {
    if (!pictures::havePng()) GTEST_SKIP() << "built without libpng";
    harness::TempDir dir;
    dir.write("scene.json", kScene);
    const auto r = runTool({"run", "scene.json", "--png", "pics"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pictures: 6 frames in pics/frame_0000.png to frame_0005.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("contact sheet: pics/contact-sheet.png"), std::string::npos) << r.out;
    // No --out is given here, so the files land in the default folder "out"; the second run names
    // its own folders to keep both sets for comparison.
    EXPECT_TRUE(dir.exists("out/Water_0005.obj")) << "the OBJ files are still written";

    std::string error;
    for (int f = 0; f <= 5; ++f) {
        pictures::Image image;
        const std::string path = pictures::Recorder::framePath(dir.file("pics"), f);
        ASSERT_TRUE(pictures::readPng(path, image, error)) << error;
        EXPECT_EQ(image.width, 640);
        EXPECT_EQ(image.height, 480);
        // A margin of 40 between blue and red asks for a clearly blue pixel, so a grey or white
        // background cannot pass for water.
        const pictures::Rgb centre = image.at(320, 250);
        EXPECT_GT(centre.b, centre.r + 40) << "the water fills the middle of frame " << f;
    }
    pictures::Image sheet;
    ASSERT_TRUE(pictures::readPng(dir.file("pics/contact-sheet.png"), sheet, error)) << error;
    EXPECT_GT(sheet.height, 2 * 144);

    // The same run draws the same pictures.
    const auto again = runTool({"run", "scene.json", "--out", "out2", "--png", "pics2"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    // Comparing whole files rather than pixels also catches anything variable in the encoding,
    // such as a time stamp.
    EXPECT_EQ(bytesOf(dir.file("pics/frame_0003.png")), bytesOf(dir.file("pics2/frame_0003.png")));
    EXPECT_EQ(bytesOf(dir.file("pics/contact-sheet.png")), bytesOf(dir.file("pics2/contact-sheet.png")));

    // Without --png no picture is drawn.
    ASSERT_EQ(runTool({"run", "scene.json", "--out", "out3"}, dir.path()).status, 0);
    EXPECT_FALSE(dir.exists("pics3"));
    EXPECT_EQ(runTool({"run", "scene.json", "--png"}, dir.path()).status, 2) << "--png needs a folder";
}

TEST(PicturesTool, DemoDrawsItsPicturesAndItsFilesCheckOut) {
    if (!pictures::havePng()) GTEST_SKIP() << "built without libpng";
    harness::TempDir dir;
    const auto r = runTool({"demo", "d"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The contact sheet's place is the last thing said.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "contact sheet: d/pictures/contact-sheet.png\n")
        << r.out;
    pictures::Image sheet;
    std::string error;
    ASSERT_TRUE(pictures::readPng(dir.file("d/pictures/contact-sheet.png"), sheet, error)) << error;
    EXPECT_TRUE(dir.exists("d/pictures/frame_0089.png"));

    // The precalculated files are sound, and a render node's copy that
    // differs in one byte is caught at its frame and point.
    auto inspect = runTool({"inspect", "d/Ondara.fsf", "d/Ondara.vel"}, dir.path());
    EXPECT_EQ(inspect.status, 0) << inspect.out << inspect.err;
    EXPECT_NE(inspect.out.find("d/Ondara.fsf: surface file, version 10"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("d/Ondara.vel: velocity file, version 30"), std::string::npos) << inspect.out;

    // The layout is read in this process, so the offset below follows the demo's grid instead of
    // fixed sizes.
    cachefile::Description d;
    ASSERT_TRUE(cachefile::describe(dir.file("d/Ondara.fsf"), d, error)) << error;
    // Record 10 is the eleventh, counted from 0; without it both the offset and d.frames[10] would
    // run past the end.
    ASSERT_GT(d.records, 10u);
    const std::uint64_t i = std::uint64_t(d.surface.gridX) / 2, j = std::uint64_t(d.surface.gridZ) / 3;
    std::string copy = bytesOf(dir.file("d/Ondara.fsf"));
    // Skips the 20-byte header, ten whole records, the record's 4-byte frame number and the 8-byte
    // heights before the point, with X running fastest. On a 4 by 4 grid, records take 132 bytes
    // and the point is (2, 1), so the offset is 20 + 1320 + 4 + 48 + 3 = 1395. The XOR flips one
    // bit, so the byte is certain to differ.
    copy[20 + 10 * d.recordBytes + 4 + 8 * (j * std::uint64_t(d.surface.gridX) + i) + 3] ^= 0x20;
    dir.write("node.fsf", copy);
    // A file against itself must give 0, which ties the 1 below to the changed byte.
    EXPECT_EQ(runTool({"diff", "d/Ondara.fsf", "d/Ondara.fsf"}, dir.path()).status, 0);
    const auto diff = runTool({"diff", "d/Ondara.fsf", "node.fsf"}, dir.path());
    EXPECT_EQ(diff.status, 1) << diff.out << diff.err;
    // The frame number comes from the record itself, as it need not equal the record's index.
    const std::string where = "frame " + std::to_string(d.frames[10].frame) + " (record 10), point (" +
                              std::to_string(i) + ", " + std::to_string(j) + "):";
    EXPECT_NE(diff.out.find(where), std::string::npos) << diff.out;
}

} // namespace
