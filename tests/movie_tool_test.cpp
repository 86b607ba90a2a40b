// `ondara run --movie`: the --png pictures encoded by ffmpeg.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "tool/pictures/recorder.h"

using harness::runTool;

namespace {

// The frame range includes both ends, so 3 to 8 is six pictures. The run below expects that number
// in both its summary and its progress text.
const char *const kScene = R"({
  "fps": 30,
  "frames": [3, 8],
  "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [13, 13]}},
     "displacement": {"server": "WK_Ondara"}},
    {"name": "FluidNull1", "position": [{"frame": 0, "value": [1.5, 0.5, 1.5]}, {"frame": 8, "value": [1.5, -0.2, 1.5]}]}
  ]
})";

TEST(RunMovie, EncodesThePicturesOrSaysWhyNot) {
    harness::TempDir dir;
    dir.write("scene.json", kScene);
    // Both argument mistakes must exit with status 2. They are tested ahead of the skips, so this
    // half still runs on a machine without libpng or ffmpeg.
    const auto noPng = runTool({"run", "scene.json", "--movie", "m.mp4"}, dir.path());
    EXPECT_EQ(noPng.status, 2);
    EXPECT_NE(noPng.err.find("give --png DIR too"), std::string::npos) << noPng.err;
    const auto badName = runTool({"run", "scene.json", "--png", "p", "--movie", "m.avi"}, dir.path());
    EXPECT_EQ(badName.status, 2);
    EXPECT_NE(badName.err.find("must end in .mp4 or .gif"), std::string::npos) << badName.err;

    if (!pictures::havePng()) GTEST_SKIP() << "built without libpng";
    // Going through the shell turns a missing ffmpeg into an ordinary non-zero status.
    if (harness::runProgram("/bin/sh", {"-c", "ffmpeg -version"}).status != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/install-deps installs it)";
    for (const char *name : {"m.mp4", "m.gif"}) {
        const auto r = runTool({"run", "scene.json", "--png", "p", "--movie", name}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("movie: ") + name + ", 6 frames"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("frame 6 of 6"), std::string::npos) << r.err;
        const std::string bytes = dir.read(name);
        // A GIF starts with its signature at byte 0, while an MP4 opens with a four-byte box size,
        // so its type tag is read at offset 4.
        if (std::string(name) == "m.gif")
            EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        else
            EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    }
}

} // namespace
