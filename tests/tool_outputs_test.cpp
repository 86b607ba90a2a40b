// What the `ondara` tool writes: never over a file the scene reads, never
// into what is not a regular file, always whole; absurd work is announced
// and a scene too big for the memory it may have is a plain error.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/harness.h"

namespace {

using harness::runTool;

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A fluid item with settings: a gx x gz grid, its points from `points`.
std::string scene(const std::string &points, int gx = 4, int gz = 4, int steps = 10, int lastFrame = 6, int flags = 2,
                  const std::string &surface = "w.fsf", const std::string &velocity = "w.vel") {
    std::ostringstream s;
    s << R"({"fps": 30, "frames": [0, 1], "items": [{"name": "Water", "points": )" << points
      << R"(, "displacement": {"server": "WK_Ondara", "settings": [)";
    const std::vector<std::string> lines = {"Version 111",
                                            "MinX 0",
                                            "MaxX " + std::to_string(gx - 1),
                                            "MinZ 0",
                                            "MaxZ " + std::to_string(gz - 1),
                                            "GridX " + std::to_string(gx),
                                            "GridZ " + std::to_string(gz),
                                            "Rho 1000",
                                            "AirPressure 101000",
                                            "WaveScale 1",
                                            "StepsPerFrame " + std::to_string(steps),
                                            "MaxStep 0.02",
                                            "CoreRadius 1",
                                            "Falloff 1",
                                            "Prefix FluidNull",
                                            "EffectorStrength 10000",
                                            "VelocityFilename " + velocity,
                                            "Threshold 4",
                                            "FirstFrame 0",
                                            "LastFrame " + std::to_string(lastFrame),
                                            "Damping 1",
                                            "EdgeDamping 10",
                                            "Edge 0",
                                            "Flags " + std::to_string(flags),
                                            "SurfaceFilename " + surface};
    for (std::size_t i = 0; i < lines.size(); ++i) s << (i ? ", " : "") << '"' << lines[i] << '"';
    s << "]}}]}";
    return s.str();
}

std::string gridPoints(int gx, int gz) {
    return R"({"grid": {"min": [0, 0], "max": [)" + std::to_string(gx - 1) + ", " + std::to_string(gz - 1) +
           R"(], "count": [)" + std::to_string(gx) + ", " + std::to_string(gz) + "]}}";
}

std::string objText() {
    std::string t;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) t += "v " + std::to_string(i) + " 0 " + std::to_string(j) + "\n";
    return t;
}

bool noTemporaryFiles(const std::string &dir) {
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (contains(e.path().string(), ".~ondara")) return false;
    return true;
}

} // namespace

// Each output that is a file the scene reads, however it is spelt, is
// refused with both names, exit 1, and the file stays as it was.
TEST(ToolOutputs, AnOutputThatIsAnInputIsRefused) {
    harness::TempDir dir;
    dir.write("o/Water_0000.obj", objText());
    dir.write("p/Water_0002.obj", objText());
    dir.write("obj2.json", scene(R"({"obj": "p/Water_0002.obj"})"));
    const std::string objScene = scene(R"({"obj": "o/Water_0000.obj"})");
    dir.write("obj.json", objScene);
    const std::string plain = scene(gridPoints(4, 4));
    dir.write("s.json", plain);
    dir.write("self.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 2, "self.json"));
    dir.write("selfvel.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 0, "w.fsf", "sub/../selfvel.json"));
    dir.write("objsurf.json", scene(R"({"obj": "o/Water_0000.obj"})", 4, 4, 10, 6, 2, "./o/Water_0000.obj"));
    // The cache an item plays back is read by the scene as well.
    dir.write("cache.fsf", "hours of precalculation");
    dir.write("play.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 1, "cache.fsf"));
    dir.write("playvel.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 1 | 4, "cache.fsf", "cache.fsf"));
    // A surface file that is the velocity file a splash item reads.
    dir.write("keep.vel", "the splash's events");
    std::string spray = scene(gridPoints(4, 4), 4, 4, 10, 6, 2, "keep.vel");
    spray.insert(spray.size() - 2, R"(, {"name": "Spray", "points": {"particles": 10}, "displacement": {"server":
        "WK_Brisel", "settings": ["Version 110", "Particles 10", "HideY -20.000000", "PerPoint 2",
        "SpreadPos 0.500000", "SpreadVel 0.500000", "VScale 1.000000", "Filename keep.vel"]}})");
    dir.write("spray.json", spray);
    // A second item whose points are the first one's output of the frame.
    dir.write("q/B_0000.obj", objText());
    std::string two = scene(gridPoints(4, 4));
    two.insert(two.size() - 2,
               R"(, {"name": "B", "points": {"obj": "q/B_0000.obj"}, "displacement": {"server": "WK_Ondara"}})");
    dir.write("two.json", two);
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::vector<std::string> args;
        std::string file, was, message;
    };
    const std::vector<Case> cases = {
        {{"run", "obj.json", "--frames", "0:0", "--out", "o"}, "o/Water_0000.obj", objText(), "o/Water_0000.obj"},
        {{"run", "obj2.json", "--frames", "0:3", "--out", "p"},
         "p/Water_0002.obj",
         objText(),
         "p/Water_0002.obj, which the scene reads; frames 0 to 1 were written, and the run stopped at frame 2"},
        // No item's file of a refused frame is written.
        {{"run", "two.json", "--frames", "0:0", "--out", "q"},
         "q/B_0000.obj",
         objText(),
         "q/B_0000.obj, which the scene reads; nothing was written"},
        {{"run", "obj.json", "--frames", "0:0", "--out", "sub/../o"},
         "o/Water_0000.obj",
         objText(),
         "which the scene reads"},
        {{"options", "s.json", "--object", "Water", "--ok", "--save", "s.json"},
         "s.json",
         plain,
         "--save s.json is s.json"},
        {{"options", "s.json", "--object", "Water", "--ok", "--save", "sub/../s.json"}, "s.json", plain, "s.json"},
        {{"options", "obj.json", "--object", "Water", "--ok", "--save", "o/Water_0000.obj"},
         "o/Water_0000.obj",
         objText(),
         "o/Water_0000.obj"},
        {{"precalc", "self.json", "--object", "Water"},
         "self.json",
         dir.read("self.json"),
         "surface file self.json is self.json"},
        {{"precalc", "selfvel.json", "--object", "Water"}, "selfvel.json", dir.read("selfvel.json"), "velocity file"},
        {{"precalc", "objsurf.json", "--object", "Water"}, "o/Water_0000.obj", objText(), "which the scene reads"},
        {{"options", "play.json", "--object", "Water", "--ok", "--save", "cache.fsf"},
         "cache.fsf",
         "hours of precalculation",
         "--save cache.fsf is cache.fsf, which the scene reads"},
        {{"view", "play.json", "-o", "cache.fsf"}, "cache.fsf", "hours of precalculation", "-o cache.fsf is cache.fsf"},
        {{"precalc", "playvel.json", "--object", "Water"},
         "cache.fsf",
         "hours of precalculation",
         "velocity file cache.fsf is cache.fsf"},
        {{"precalc", "spray.json", "--object", "Water"},
         "keep.vel",
         "the splash's events",
         "surface file keep.vel is keep.vel, which the scene reads"},
        {{"options", "spray.json", "--object", "Water", "--press", "Precalculate", "--ok"},
         "keep.vel",
         "the splash's events",
         "surface file keep.vel is keep.vel"},
        // The button writes what the settings name when it is pressed; the
        // names typed into its panel are taken only by OK.
        {{"options", "self.json", "--object", "Water", "--press", "Precalculate", "--ok"},
         "self.json",
         dir.read("self.json"),
         "surface file self.json is self.json"},
        {{"options", "selfvel.json", "--object", "Water", "--set", "Velocity file name: =safe.vel", "--press",
          "Precalculate", "--ok"},
         "selfvel.json",
         dir.read("selfvel.json"),
         "velocity file sub/../selfvel.json is selfvel.json"},
        {{"options", "playvel.json", "--object", "Water", "--press", "Precalculate", "--ok", "--save", "out.json"},
         "cache.fsf",
         "hours of precalculation",
         "velocity file cache.fsf is cache.fsf"},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        const auto r = runTool(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << line << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << line << "\n" << r.err;
        EXPECT_EQ(dir.read(c.file), c.was) << line;
    }
    EXPECT_FALSE(dir.exists("w.vel")); // refused before anything was written
    EXPECT_FALSE(dir.exists("safe.vel"));
    EXPECT_FALSE(dir.exists("q/Water_0000.obj"));
    EXPECT_FALSE(dir.exists("out.json")) << "a refused press saves nothing";
    // A name typed into the panel is no file the button writes.
    const auto typed = runTool({"options", "s.json", "--object", "Water", "--set", "Surface file name: =s.json",
                                "--set", "Precalculate Surface=1", "--press", "Precalculate", "--cancel"},
                               dir.path());
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(dir.read("s.json"), plain);
    EXPECT_TRUE(dir.exists("w.fsf"));
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

// Objects of one scene that write one file are not precalculated together:
// one would replace the other's file, or both write it at once.
TEST(ToolOutputs, ObjectsThatWriteOneFileAreNotRunTogether) {
    harness::TempDir dir;
    std::string two = scene(gridPoints(4, 4));
    const std::string item = two.substr(two.find("{\"name\""), two.rfind("]}") - two.find("{\"name\""));
    std::string lake = item;
    lake.replace(lake.find("Water"), 5, "Lake");
    two.insert(two.rfind("]}"), ", " + lake);
    dir.write("two.json", two);
    const auto all = runTool({"precalc", "two.json", "--all"}, dir.path());
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_TRUE(contains(all.err, "Water and Lake both write w.fsf: give each its own SurfaceFilename and "
                                  "VelocityFilename; nothing was started"))
        << all.err;
    EXPECT_FALSE(dir.exists("w.fsf"));
    EXPECT_FALSE(dir.exists("w.vel"));
    // The job list is printed, and says so too.
    const auto jobs = runTool({"precalc", "two.json", "--list-jobs"}, dir.path());
    EXPECT_EQ(jobs.status, 0);
    EXPECT_TRUE(contains(jobs.err, "Water and Lake both write w.fsf")) << jobs.err;
    EXPECT_TRUE(contains(jobs.out, "--object Water") && contains(jobs.out, "--object Lake")) << jobs.out;
}

// A folder or a FIFO as an output is refused without blocking on it.
TEST(ToolOutputs, AnOutputThatIsNotAFileIsRefusedWithoutBlocking) {
    harness::TempDir dir;
    dir.write("s.json", scene(gridPoints(4, 4)));
    dir.write("dirsurf.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 2, "folder"));
    std::filesystem::create_directories(dir.file("folder"));
    std::filesystem::create_directories(dir.file("o/Water_0000.obj"));
    std::vector<std::vector<std::string>> cases = {
        {"options", "s.json", "--object", "Water", "--ok", "--save", "folder"},
        {"run", "s.json", "--frames", "0:0", "--out", "o"},
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("fifosurf.json", scene(gridPoints(4, 4), 4, 4, 10, 6, 2, "fifo"));
    cases.push_back({"options", "s.json", "--object", "Water", "--ok", "--save", "fifo"});
    cases.push_back({"precalc", "fifosurf.json", "--object", "Water"});
#endif
    for (const auto &args : cases) {
        std::string line;
        for (const auto &a : args) line += a + " ";
        const auto r = runTool(args, dir.path());
        EXPECT_NE(r.status, 0) << line << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "not a regular file") || contains(r.err, "Error opening surface file"))
            << line << "\n"
            << r.err;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder")));
}

// Saved scenes and OBJ files replace what stood there whole; a link stays a
// link to the file it named.
TEST(ToolOutputs, WrittenFilesReplaceTheOldOnesWhole) {
    harness::TempDir dir;
    dir.write("s.json", scene(gridPoints(4, 4)));
    dir.write("saved.json", "old");
    dir.write("o/Water_0000.obj", "old");
#ifndef _WIN32
    dir.write("real/target.json", "old");
    std::filesystem::create_symlink("real/target.json", dir.file("link.json"));
#endif
    auto r =
        runTool({"options", "s.json", "--object", "Water", "--set", "Minimum X: =-1", "--ok", "--save", "saved.json"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(dir.read("saved.json"), "MinX -1")) << dir.read("saved.json");
    r = runTool({"run", "s.json", "--frames", "0:1", "--out", "o"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(dir.read("o/Water_0000.obj"), "v 0 ")) << dir.read("o/Water_0000.obj");
#ifndef _WIN32
    r = runTool({"options", "s.json", "--object", "Water", "--ok", "--save", "link.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
    EXPECT_TRUE(contains(dir.read("real/target.json"), "WK_Ondara"));
#endif
    EXPECT_TRUE(noTemporaryFiles(dir.path()));
}

// A scene saved into another folder still finds the OBJ files its points
// come from; saved beside itself it names them as it did.
TEST(ToolOutputs, ASavedSceneFindsItsPointsWhereverItIsSaved) {
    harness::TempDir dir;
    dir.write("m/p/q.obj", objText());
    dir.write("m/s.json", scene(R"({"obj": "p/q.obj"})"));
    std::filesystem::create_directories(dir.file("o/deep"));
    const struct {
        std::string saved, names;
    } cases[] = {{"saved.json", "m/p/q.obj"}, {"m/again.json", "p/q.obj"}, {"o/deep/s.json", "../../m/p/q.obj"}};
    for (const auto &c : cases) {
        auto r = runTool({"options", "m/s.json", "--object", "Water", "--ok", "--save", c.saved}, dir.path());
        ASSERT_EQ(r.status, 0) << c.saved << "\n" << r.err;
        EXPECT_TRUE(contains(dir.read(c.saved), "\"obj\": \"" + c.names + "\"")) << dir.read(c.saved);
        r = runTool({"run", c.saved, "--frames", "0:0"}, dir.path());
        EXPECT_EQ(r.status, 0) << c.saved << "\n" << r.err;
    }
}

TEST(ToolOutputs, AbsurdWorkIsAnnouncedAndRefusedAtOnce) {
    harness::TempDir dir;
    dir.write("old.fsf", "old");
    dir.write("long.json", scene(gridPoints(4, 4), 4, 4, 2147483647, 60, 2, "old.fsf"));
    const auto r = runTool({"precalc", "long.json", "--object", "Water", "--force"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "ondara: warning: Water: 2147483647 steps x 60 frames x 25 nodes is about")) << r.err;
    EXPECT_TRUE(contains(r.err, "the module refuses a run this long")) << r.err;
    EXPECT_TRUE(contains(r.err, "error: Ondara: Error writing precalculations")) << r.err;
    EXPECT_EQ(dir.read("old.fsf"), "old");
    EXPECT_FALSE(dir.exists("w.vel"));
}

#ifndef _WIN32
// A 2^24-node object under an address-space limit: the module goes without
// buffers, the tool cannot hold the points and says so, exit 1.
TEST(ToolOutputs, OutOfMemoryIsAPlainError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
    harness::TempDir dir;
    dir.write("big.json", scene(gridPoints(4095, 4095), 4095, 4095));
    // --force: past the check of room on the disk (1 GB), which would come first.
    const auto r = harness::runProgram(
        "/bin/sh",
        {"-c", "ulimit -v 450000 && exec \"$0\" run big.json --frames 0:0 --out o --force", ONDARA_TOOL_PATH},
        dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "ondara: out of memory")) << r.err;
    EXPECT_FALSE(dir.exists("o/Water_0000.obj"));
}
#endif
