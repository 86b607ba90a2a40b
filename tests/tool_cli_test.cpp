// The `ondara` tool as a user runs it: exit codes, messages, -C, --module,
// `info`, `run` output, `options` and `precalc` through the module's panels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cache/surface_file.h"
#include "host/scene_file.h"
#include "tests/support/harness.h"
#include "tool/pictures/raster.h"

namespace {

using harness::runTool;

// A 4 x 4 pond on the fluid defaults' grid, an effector that crosses it, a
// second fluid object without points.
const char *const kScene = R"({
  "fps": 30,
  "frames": [0, 3],
  "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
     "displacement": {"server": "WK_Ondara"}},
    {"name": "FluidNull1", "position": [{"frame": 0, "value": [0, 0.2, 1.5]}, {"frame": 6, "value": [3, 0.2, 1.5]}]},
    {"name": "Empty", "displacement": {"server": "WK_Ondara"}}
  ]
})";

// Finds the saved line by prefix, with the space as part of the match: asking for "Edge" passes
// over "EdgeDamping 10" and returns "Edge 0". A scene that doesn't parse, an item without settings
// and a key without a line each give a text of their own instead of throwing, so the caller's
// EXPECT_EQ prints which of them happened.
std::string settingLine(const std::string &json, const std::string &item, const std::string &key) {
    host::Scene s;
    std::string error;
    if (!host::parseScene(json, "saved.json", s, error)) return "unreadable: " + error;
    const host::Item *it = s.find(item);
    if (!it || !it->displacement || !it->displacement->settings) return "no settings";
    for (const auto &l : *it->displacement->settings)
        if (l.rfind(key + " ", 0) == 0) return l;
    return "no line " + key;
}

TEST(ToolInfo, ListsTheFourServers) {
    const auto r = runTool({"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("module: "), std::string::npos);
    // The first line holds the module's path, which depends on the build, so only what follows the
    // first newline is compared. The comparison is of the whole rest: an extra server, a missing
    // one or a changed order fails.
    const std::string servers = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(servers, "DisplacementHandler WK_Ondara\nDisplacementInterface WK_Ondara\n"
                       "DisplacementHandler WK_Brisel\nDisplacementInterface WK_Brisel\n");
    const auto other = runTool({"--module", ONDARA_MODULE_PATH, "info"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out.substr(other.out.find('\n') + 1), servers); // the path may be spelt differently
}

TEST(ToolExit, BadCommandLinesAndUnreadableScenesGiveTwo) {
    harness::TempDir dir;
    const std::string scene = dir.write("scene.json", kScene);
    // The stray brace is on the third line of the text, which is the number the "bad.json:3:" case
    // below expects in the message.
    dir.write("bad.json", "{\n  \"fps\": 30,\n  \"items\": [}\n");
    dir.write("splash.json", R"({"items": [{"name": "Drops", "displacement": {"server": "WK_Brisel"}}]})");
    struct Case {
        std::vector<std::string> args;
        const char *message; // part of standard error
    };
    // Each row runs in the temporary folder, so plain scene names resolve there. An empty message
    // is found in whatever was printed, so the first two rows check the exit status alone. In the
    // last row neither "Damping (0" nor "Damping (0=never)" names a control of the open panel, so
    // the tool has to list the labels that contain "=".
    const Case cases[] = {
        {{}, ""},
        {{"nosuchcommand"}, ""},
        {{"run"}, "SCENE"},
        {{"run", "missing.json"}, "missing.json"},
        {{"run", "bad.json"}, "bad.json:3:"},
        {{"run", "scene.json", "--frames", "5:3"}, "first frame comes after the last"},
        {{"run", "scene.json", "--frames", "x"}, "--frames"},
        {{"run", "scene.json", "--frames", "1:"}, "--frames"},
        {{"--module", "/nonexistent/Ondara.p", "info"}, "/nonexistent/Ondara.p"},
        {{"-C", "/nonexistent", "info"}, "/nonexistent"},
        {{"precalc", "scene.json", "--object", "Nope"}, "Nope"},
        {{"precalc", "splash.json", "--object", "Drops"}, "WK_Brisel"},
        {{"precalc", "scene.json", "--object", "FluidNull1"}, "no displacement"},
        {{"options", "scene.json", "--object", "Water"}, "--ok or --cancel"},
        {{"options", "scene.json", "--object", "Water", "--set", "Minimum X: 1", "--ok"}, "LABEL=VALUE"},
        {{"options", "scene.json", "--object", "Water", "--set", "Nope=1", "--ok"}, "Nope"},
        {{"options", "scene.json", "--object", "Water", "--set", "Minimum X: =abc", "--ok"}, "abc"},
        {{"options", "scene.json", "--object", "Water", "--press", "Minimum X: ", "--ok"}, "not a button"},
        {{"options", "scene.json", "--object", "Water", "--ok", "--ok"}, "left over"},
        {{"options", "scene.json", "--object", "Water", "--press", "Advanced Parameters", "--set",
          "Damping (0=never)=1", "--ok", "--ok"},
         "\"Damping (0=never)=1\" before an \"=\"; its labels: \"Damping (0=none, 1=normal): \", "},
    };
    for (const auto &c : cases) {
        const auto r = runTool(c.args, dir.path());
        // The arguments joined into one line tell which row failed, since the rows share the same
        // two checks.
        std::string line;
        for (const auto &a : c.args) line += a + " ";
        EXPECT_EQ(r.status, 2) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
    }
}

TEST(ToolExit, AnErrorBoxGivesOneAndIsPrinted) {
    harness::TempDir dir;
    // The settings block stops at a version line older than the "Version 111" used further down.
    // The scene itself parses and the command line is right, so the failure comes from the
    // module's message box and gives status 1, not the 2 of a bad command line. The box's two
    // texts are joined by " | " on one line.
    dir.write("old.json", R"({"frames": [0, 0], "items": [{"name": "Water", "points": {"particles": 1},
        "displacement": {"server": "WK_Ondara", "settings": ["Version 106"]}}]})");
    const auto r = runTool({"run", "old.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error: Ondara: previous versions unsupported | You must reset Ondara parameters\n"),
              std::string::npos)
        << r.err;
}

TEST(ToolRun, WritesEveryDisplacedItemAndFrameExactly) {
    harness::TempDir dir;
    // The scene goes one level below the temporary folder, so that output resolved against the
    // wrong folder would miss the "scene/o" names read below.
    dir.write("scene/pond.json", kScene);
    // -C: the scene path and --out resolve against the folder.
    const auto r = runTool({"-C", dir.file("scene"), "run", "pond.json", "--frames", "-2:3", "--out", "o"});
    ASSERT_EQ(r.status, 0) << r.err;

    host::Scene scene;
    std::string error;
    ASSERT_TRUE(host::parseScene(kScene, "", scene, error)) << error;
    // The expected text comes from the same module driven in this process on the same scene. The
    // test therefore checks that the tool passes on scene, time and points unchanged, not that the
    // surface has particular heights.
    harness::Rig rig(scene);
    auto water = rig.create(rig.fluid, "Water");
    auto empty = rig.create(rig.fluid, "Empty");
    // One instance serves the whole range, and the frames are taken in ascending order from -2,
    // the range given to the tool. Starting below 0 covers negative frame numbers in both the
    // evaluation and the file names.
    for (int f = -2; f <= 3; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "scene/o/Water_%04d.obj", f);
        std::string expected;
        for (const auto &p : rig.frame(water, "Water", f)) {
            char line[128];
            // Seventeen significant digits are enough to tell any two doubles apart, so equal text
            // means equal coordinates, without a tolerance.
            std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
            expected += line;
        }
        // The points exactly, then the 3 x 3 cells of the 4 x 4 grid.
        const std::string written = dir.read(name);
        EXPECT_EQ(written.substr(0, expected.size()), expected) << name;
        // Faces count points from 1, and the cell at point i is i, i+4, i+5, i+1: the first is 1 5
        // 6 2. Points 4, 8 and 12 start no cell because each ends its run of four; a face from 4
        // would join it to point 5 of the next run. That leaves 3 x 3 = 9 faces.
        EXPECT_EQ(written.substr(expected.size()), "f 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 9 10 6\nf 6 10 11 7\n"
                                                   "f 7 11 12 8\nf 9 13 14 10\nf 10 14 15 11\nf 11 15 16 12\n")
            << name;
        // An item with a displacement but no points still gets a file for each frame, and that
        // file is empty. The existence check is needed because read() also returns an empty string
        // for a missing file.
        std::snprintf(name, sizeof name, "scene/o/Empty_%04d.obj", f);
        EXPECT_TRUE(dir.exists(name)) << name;
        EXPECT_EQ(dir.read(name), "") << name;
    }
    // The width of four in the name includes the minus sign, so frame -2 becomes "-002". The two
    // checks after it hold the upper end of the range, and that an item without a displacement
    // gets no file.
    EXPECT_TRUE(dir.exists("scene/o/Water_-002.obj"));
    EXPECT_FALSE(dir.exists("scene/o/Water_0004.obj"));
    EXPECT_FALSE(dir.exists("scene/o/FluidNull1_0000.obj"));

    // Default frames (the scene's) and default folder "out".
    const auto d = runTool({"run", "pond.json"}, dir.file("scene"));
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(dir.exists("scene/out/Water_0003.obj"));
    EXPECT_FALSE(dir.exists("scene/out/Water_0004.obj"));
    // This run starts at frame 0 and the earlier one at -2, yet frame 3 must come out byte for
    // byte the same.
    EXPECT_EQ(dir.read("scene/out/Water_0003.obj"), dir.read("scene/o/Water_0003.obj"));
}

// A NaN coordinate is "nan" whatever its sign bit, as the settings lines spell
// it: glibc's printf writes "-nan", mingw-w64's "nan", and the two builds must
// write the same files.
TEST(ToolRun, NonNumbersAreSpelledTheSameOnEveryBuild) {
    // Builds the 25 settings lines as quoted JSON strings, ready to paste between the brackets of
    // a settings array. Only the WaveScale value varies, so a difference between the two items can
    // come from nothing else.
    auto block = [](const char *waveScale) {
        std::string lines =
            "\"Version 111\", \"MinX 0\", \"MaxX 3\", \"MinZ 0\", \"MaxZ 3\", \"GridX 4\", \"GridZ 4\", "
            "\"Rho 1000\", \"AirPressure 101000\", \"WaveScale ";
        return lines + waveScale +
               "\", \"StepsPerFrame 10\", \"MaxStep 0.02\", \"CoreRadius 1\", \"Falloff 1\", \"Prefix FluidNull\", "
               "\"EffectorStrength 10000\", \"VelocityFilename Ondara.vel\", \"Threshold 4\", \"FirstFrame 0\", "
               "\"LastFrame 60\", \"Damping 1\", \"EdgeDamping 10\", \"Edge 0\", \"Flags 0\", "
               "\"SurfaceFilename Ondara.fsf\"";
    };
    harness::TempDir dir;
    // Both items hold the same single point and differ only in the sign of the NaN in their
    // settings. Having them in one run gives two files to hold against the same expected text.
    dir.write(
        "nan.json",
        std::string(R"({"frames": [0, 0], "items": [)") +
            R"({"name": "Plus", "points": {"list": [[1, 0.5, 2]]}, "displacement": {"server": "WK_Ondara", "settings": [)" +
            block("nan") + "]}}, " +
            R"({"name": "Minus", "points": {"list": [[1, 0.5, 2]]}, "displacement": {"server": "WK_Ondara", "settings": [)" +
            block("-nan") + "]}}]}");
    const auto r = runTool({"run", "nan.json", "--force"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The non-number reaches the height only: x and z stay 1 and 2, while the 0.5 becomes "nan".
    EXPECT_EQ(dir.read("out/Plus_0000.obj"), "v 1 nan 2\n");
    EXPECT_EQ(dir.read("out/Minus_0000.obj"), "v 1 nan 2\n");
}

TEST(ToolOptions, ActionsInOrderAndSave) {
    harness::TempDir dir;
    dir.write("pond.json", kScene);
    // The label is accepted with or without its trailing space, and the later of two values for
    // one control wins: Minimum X goes to 1, then to 1.5. "@6" addresses a control by number
    // instead of label; the GridZ check below shows which one it reaches.
    auto r = runTool({"options", "pond.json", "--object", "Water", "--set", "Minimum X:=1", "--set", "Minimum X: =1.5",
                      "--set", "@6=7", "--set", "Effector Object(s) Prefix: =Duck", "--ok", "--save", "saved.json"},
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[Fluid Parameters]"), std::string::npos);
    const std::string saved = dir.read("saved.json");
    // Real values are saved with six decimals and whole ones without, so the expected lines depend
    // on the kind of the setting as well as on its value.
    EXPECT_EQ(settingLine(saved, "Water", "MinX"), "MinX 1.500000");
    EXPECT_EQ(settingLine(saved, "Water", "GridZ"), "GridZ 7");
    EXPECT_EQ(settingLine(saved, "Water", "Prefix"), "Prefix Duck");
    // Everything else of the scene is kept.
    host::Scene back;
    std::string error;
    ASSERT_TRUE(host::parseScene(saved, "", back, error)) << error;
    EXPECT_EQ(back.items.size(), 3u);
    EXPECT_EQ(back.lastFrame, 3);
    EXPECT_FALSE(back.items[2].displacement->settings); // only the edited item's block is written

    // Cancel drops the edits; the saved block is what save writes now.
    r = runTool({"options", "pond.json", "--object", "Water", "--set", "Minimum X: =1.5", "--cancel", "--save",
                 "cancelled.json"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The value is the default 0, although the panel held 1.5 when it was cancelled. Cancelling is
    // no failure: the tool still ends with 0 and still saves.
    EXPECT_EQ(settingLine(dir.read("cancelled.json"), "Water", "MinX"), "MinX 0.000000");

    // A button that opens a nested panel: the next --ok closes that one.
    r = runTool({"options", "saved.json", "--object", "Water", "--press", "Advanced Parameters", "--set",
                 "Steps Per Frame: =3", "--ok", "--set", "Maximum X: =4", "--ok", "--save", "nested.json"},
                dir.path());
    // The run starts from saved.json, not from the original scene. The first --ok closes the
    // advanced panel, after which Maximum X is a control of the main panel again, and the second
    // --ok closes that. MinX 1.5 at the end shows that edits from the earlier save survive.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[Advanced Fluid Parameters]"), std::string::npos) << r.err;
    const std::string nested = dir.read("nested.json");
    EXPECT_EQ(settingLine(nested, "Water", "StepsPerFrame"), "StepsPerFrame 3");
    EXPECT_EQ(settingLine(nested, "Water", "MaxX"), "MaxX 4.000000");
    EXPECT_EQ(settingLine(nested, "Water", "MinX"), "MinX 1.500000");

    // A label with "=" in it, and a value with one: each split where the
    // left side names a control of the panel open at the time.
    r = runTool({"options", "pond.json", "--object", "Water", "--press", "Advanced Parameters", "--set",
                 "Damping (0=none, 1=normal): =0.25", "--ok", "--set", "Surface file name: =a=b.fsf", "--ok", "--save",
                 "damped.json"},
                dir.path());
    // The damping argument has three places to split. "Damping (0" and "Damping (0=none, 1" name
    // no control, "Damping (0=none, 1=normal): " does, so the value is 0.25. For the file name the
    // left side matches at the first "=", and the rest, "a=b.fsf", is the value with its own "="
    // kept.
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string damped = dir.read("damped.json");
    EXPECT_EQ(settingLine(damped, "Water", "Damping"), "Damping 0.250000");
    EXPECT_EQ(settingLine(damped, "Water", "SurfaceFilename"), "SurfaceFilename a=b.fsf");
    // The same label without its trailing space, and two --ok in a row: one for the nested panel,
    // one for the main panel. Both are needed for the value to reach the saved block.
    r = runTool({"options", "pond.json", "--object", "Water", "--press", "Advanced Parameters", "--set",
                 "Damping (0=none, 1=normal):=0.5", "--ok", "--ok", "--save", "damped.json"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(settingLine(dir.read("damped.json"), "Water", "Damping"), "Damping 0.500000");
}

TEST(ToolOptions, AutoConfigurationFitsTheGridToTheObject) {
    harness::TempDir dir;
    // The object spans -2 to 7 in x with 10 points and 1 to 5 in z with 5, unlike the default grid
    // of 4 x 4 over 0 to 3. None of the four values checked below could therefore be a default
    // left in place. The uneven counts would also show x and z being swapped.
    dir.write("pond.json", R"({"items": [
        {"name": "Water", "points": {"grid": {"min": [-2, 1], "max": [7, 5], "count": [10, 5]}},
         "displacement": {"server": "WK_Ondara"}}]})");
    const auto r = runTool(
        {"options", "pond.json", "--object", "Water", "--press", "Auto Configuration", "--ok", "--save", "fitted.json"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fitted = dir.read("fitted.json");
    EXPECT_EQ(settingLine(fitted, "Water", "GridX"), "GridX 10");
    EXPECT_EQ(settingLine(fitted, "Water", "GridZ"), "GridZ 5");
    EXPECT_EQ(settingLine(fitted, "Water", "MinX"), "MinX -2.000000");
    EXPECT_EQ(settingLine(fitted, "Water", "MaxZ"), "MaxZ 5.000000");
}

TEST(ToolPrecalc, WritesTheFilesTheSettingsName) {
    harness::TempDir dir;
    dir.write("pond.json", kScene);
    // Precalculate Surface on, over frames 0..4, files under the folder.
    auto r = runTool({"options", "pond.json", "--object", "Water", "--set", "Precalculate Surface=1", "--set", "@16=5",
                      "--set", "Surface file name: =p.fsf", "--set", "Velocity file name: =p.vel", "--ok", "--save",
                      "pre.json"},
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A second process does the work and knows the settings only through pre.json. The file names
    // in it are relative, so -C decides where the files land. "@16=5" was saved as the last frame,
    // which is not itself computed: the counter ends at 4.
    r = runTool({"-C", dir.path(), "precalc", "pre.json", "--object", "Water"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[Precalculation Status]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("info: Successfuly wrote precalculations!\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Frame number: 4\n"), std::string::npos) << r.err; // the counter, not on a terminal
    EXPECT_TRUE(dir.exists("p.fsf"));
    EXPECT_TRUE(dir.exists("p.vel"));
}

// --all runs `precalc --object` for every precalculated fluid item in child
// processes: the same bytes as one at a time; items without the flag are
// left alone. --list-jobs prints commands that run from anywhere.
TEST(ToolPrecalc, AllItemsInParallelAndJobLists) {
    harness::TempDir dir;
    std::string scene = kScene;
    const std::string lake =
        R"(    {"name": "Lake", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
     "displacement": {"server": "WK_Ondara"}},
)";
    // The new item goes in before FluidNull1, so the order is Water, Lake. Its text ends in a
    // comma and a newline, which keeps the list valid JSON.
    scene.insert(scene.find("    {\"name\": \"FluidNull1\""), lake);
    dir.write("pond.json", scene);
    // Turns precalculation on for one object and saves the scene under a new name. An options run
    // edits a single object, so the two calls are chained: the second starts from the first one's
    // result. Each object gets its own file stem, as runs going on together must not write the
    // same files.
    auto set = [&](const char *from, const char *object, const char *stem, const char *to) {
        const std::string s(stem);
        const auto r = runTool({"options", from, "--object", object, "--set", "Precalculate Surface=1", "--set",
                                "@16=5", "--set", "Surface file name: =" + s + ".fsf", "--set",
                                "Velocity file name: =" + s + ".vel", "--ok", "--save", to},
                               dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    };
    set("pond.json", "Water", "w", "a.json");
    set("a.json", "Lake", "l", "pre.json");

    auto r = runTool({"-C", dir.path(), "precalc", "pre.json", "--all"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ondara: precalc Water: done\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ondara: precalc Lake: done\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("precalc Empty"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ondara: estimate: Lake: "), std::string::npos) << r.err;
    // The contents are kept in the order w.fsf, w.vel, l.fsf, l.vel, because the single runs that
    // follow write to the same names. The comparison loop and the later look at entry 2, the Lake
    // surface, rely on this order.
    std::vector<std::string> parallel;
    for (const char *f : {"w.fsf", "w.vel", "l.fsf", "l.vel"}) parallel.push_back(dir.read(f));
    for (const char *object : {"Water", "Lake"}) {
        r = runTool({"precalc", "pre.json", "--object", object}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    int k = 0;
    for (const char *f : {"w.fsf", "w.vel", "l.fsf", "l.vel"}) EXPECT_EQ(dir.read(f), parallel[k++]) << f;
    // --quiet reaches the runs.
    r = runTool({"precalc", "pre.json", "--all", "--quiet"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Quiet drops the estimates but keeps the line that reports each finished run.
    EXPECT_EQ(r.err.find("ondara: estimate: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ondara: precalc Lake: done\n"), std::string::npos) << r.err;

    // Plain lines and JSON, both naming absolute paths; a listed job run
    // from another folder writes the same files.
    r = runTool({"precalc", "pre.json", "--list-jobs"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each job: Water and Lake make two, and Empty adds none because its
    // precalculation was never turned on.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    EXPECT_NE(r.out.find("pre.json --object Water\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" -C "), std::string::npos) << r.out;
    r = runTool({"precalc", "pre.json", "--list-jobs", "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("{\"object\": \"Lake\", \"argv\": ["), std::string::npos) << r.out;
    // Without the removal, the file left by the earlier runs would satisfy the comparison even if
    // this run wrote somewhere else. The command is put together here in the listed form, with the
    // folder after -C and an absolute scene path, and is started from the root folder.
    std::remove(dir.file("l.fsf").c_str());
    r = runTool({"-C", dir.path(), "precalc", dir.file("pre.json"), "--object", "Lake"}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("l.fsf"), parallel[2]);

    // Files that fit one at a time but not all together: refused before any
    // run starts, as their runs would find out only at the end. (So many
    // steps that the module would refuse each run for its length.)
    {
        std::error_code ec;
        const auto room = std::filesystem::space(dir.path(), ec);
        ASSERT_FALSE(ec);
        // Each surface file is sized to about 60% of the free space: with 100 GB free, one takes
        // 60 and fits, while two take 120 and do not. The frame count is worked out from the
        // record size of a 100 x 100 grid, so the replacements below must set that same grid.
        const auto frames = std::uint64_t(double(room.available) * 0.6 / double(cache::surfaceRecordBytes(100, 100)));
        // The count is written as the LastFrame setting, so it has to stay below the 32-bit limit.
        // On a disk with so much room that it would not, the test stops here.
        ASSERT_LT(frames, std::uint64_t(INT32_MAX));
        std::string big = dir.read("pre.json");
        // Replaces each setting wherever it occurs, so that both items grow. The quotes are part
        // of the search text, which keeps "LastFrame 5" from matching inside a longer number. The
        // search resumes behind the inserted text, so a replacement is never searched again.
        for (const auto &[from, to] : {std::pair<std::string, std::string>{"\"GridX 4\"", "\"GridX 100\""},
                                       {"\"GridZ 4\"", "\"GridZ 100\""},
                                       {"\"StepsPerFrame 10\"", "\"StepsPerFrame 100000\""},
                                       {"\"LastFrame 5\"", "\"LastFrame " + std::to_string(frames) + "\""}})
            for (auto at = big.find(from); at != std::string::npos; at = big.find(from, at + to.size()))
                big.replace(at, from.size(), to);
        dir.write("big.json", big);
        const std::string before = dir.read("w.fsf");
        r = runTool({"precalc", "big.json", "--all", "-q"}, dir.path());
        // The command line is valid and the disk is what stands in the way, hence 1 and not 2. No
        // report on Water and an unchanged w.fsf together show that no run was started.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("ondara: the surface files of Water and Lake write about "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": they cannot all be kept; --force goes on anyway\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("precalc Water"), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("w.fsf"), before);
    }

    // Exactly one of --object, --all and --list-jobs; counts that are counts.
    for (std::vector<std::string> bad : {std::vector<std::string>{"precalc", "pre.json"},
                                         {"precalc", "pre.json", "--all", "--object", "Water"},
                                         {"precalc", "pre.json", "--all", "--list-jobs"},
                                         {"precalc", "pre.json", "--json"},
                                         {"precalc", "pre.json", "--all", "--jobs", "-3"},
                                         {"precalc", "pre.json", "--object", "Water", "--checkpoint-every", "0"}}) {
        const auto r = runTool(bad, dir.path());
        // The last word of the command identifies the failing case. The limit on the length of the
        // error text holds the tool to a brief complaint.
        EXPECT_EQ(r.status, 2) << bad.back();
        EXPECT_LT(r.err.size(), 200u) << r.err;
    }
}

// A scene with nothing to displace says so before any work, and writes
// nothing.
TEST(ToolRun, ASceneWithNothingToShowSaysSo) {
    harness::TempDir dir;
    dir.write("empty.json", R"({"items": [{"name": "FluidNull1"}]})");
    // The same empty scene is judged differently by the two commands: for run it is a success with
    // nothing to do, for view it is an error. Both must name the scene file in their message.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"run", "empty.json", "--out", "o"}, 0, "ondara: empty.json: no item has a displacement; nothing was run"},
        {{"view", "empty.json", "-o", "v.html"}, 2, "ondara: empty.json: no fluid or splash object to show"},
    };
    for (const auto &c : cases) {
        const auto r = runTool(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frames"), std::string::npos) << "no frame was run: " << r.err;
    }
    // Neither the output folder nor the page may be left behind, not even empty.
    EXPECT_FALSE(dir.exists("o"));
    EXPECT_FALSE(dir.exists("v.html"));
}

TEST(ToolDemo, RunsEndToEnd) {
    harness::TempDir dir;
    const auto r = runTool({"demo", "d"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("d/scene.json"));
    EXPECT_TRUE(dir.exists("d/Ondara.fsf"));
    EXPECT_TRUE(dir.exists("d/Ondara.vel"));
    EXPECT_TRUE(dir.exists("d/out/Pond_0000.obj"));
    EXPECT_TRUE(dir.exists("d/out/Splash_0089.obj"));
    EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
    // Its files named from where the user is.
    EXPECT_NE(r.out.find("Pond: frames 0 to 89 in d/out/Pond_0000.obj"), std::string::npos) << r.out;

    // Again into its own folder, which it takes up; there one of its outputs
    // cannot be made, and what was not made is not claimed.
    const struct {
        const char *blocked; // made a file, or with a trailing / a folder
        int status;
        const char *said, *notSaid;
    } cases[] = {
        {"out", 2, "cannot create out", "demo written"},
        {"pictures", 2, "cannot create pictures", "pictures/*.png"},
        {"Ondara.fsf/", 1, "ondara: demo: the pond was not precalculated; the demo stops here", "demo written"},
    };
    for (const auto &c : cases) {
        if (std::string(c.blocked) == "pictures" && !pictures::havePng()) continue; // none drawn
        // All three outputs are cleared before each row, so the obstacle of the row before is gone
        // and old results cannot stand in for new ones. The scene file stays, and it is what lets
        // the demo recognise the folder as its own.
        for (const char *f : {"out", "pictures", "Ondara.fsf"})
            std::filesystem::remove_all(dir.file("d/" + std::string(f)));
        const std::string blocked = c.blocked;
        if (blocked.back() == '/')
            std::filesystem::create_directories(dir.file("d/" + blocked));
        else
            dir.write("d/" + blocked, "x");
        const auto again = runTool({"demo", "d"}, dir.path());
        EXPECT_EQ(again.status, c.status) << c.blocked << "\n" << again.err;
        EXPECT_NE(again.err.find(c.said), std::string::npos) << again.err;
        // The demo must fail on the blocked output, not by refusing the folder: its own scene from
        // the first run does not count as somebody else's file.
        EXPECT_EQ(again.err.find("is not the demo's"), std::string::npos) << again.err;
        EXPECT_EQ(again.out.find(c.notSaid), std::string::npos) << c.blocked << "\n" << again.out;
        EXPECT_TRUE(dir.read("d/scene.json").find("\"Pond\"") != std::string::npos);
    }
}

// A folder of the user's keeps its files: the demo does not start where it
// would replace a scene or cache it did not write.
TEST(ToolDemo, NeverReplacesAUsersFiles) {
    harness::TempDir dir;
    // One row each for a scene, a cache and a frame file, in folders of their own so that each
    // refusal has a single cause. The frame file is called Water, while the demo's own objects are
    // Pond and Splash, so a file under out is protected even when its name differs from theirs.
    const struct {
        const char *file, *contents;
    } cases[] = {
        {"a/scene.json", "{\"fps\": 30, \"items\": [{\"name\": \"Water\"}]}"},
        {"b/Ondara.fsf", "hours of precalculation"},
        {"c/out/Water_0001.obj", "v 0 0 0\n"},
    };
    for (const auto &c : cases) {
        // The parent folder has to be made first; for the third row that is c/out, two levels
        // down.
        std::filesystem::create_directories(std::filesystem::path(dir.file(c.file)).parent_path());
        dir.write(c.file, c.contents);
        // The folder names are one letter long, so the first character of the path is the folder
        // to pass: "c/out/Water_0001.obj" gives "c".
        const std::string folder = std::string(c.file).substr(0, 1);
        const auto r = runTool({"demo", folder}, dir.path());
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find("is not the demo's, and the demo would replace it: give a new or empty folder"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dir.read(c.file), c.contents);
        // The velocity file is in none of the rows, so finding it would mean that the demo had
        // begun its precalculation before it looked at the folder.
        EXPECT_FALSE(dir.exists(folder + "/Ondara.vel")) << "nothing was started";
    }
}

} // namespace
