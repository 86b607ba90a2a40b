// Scene files and what the stand-in host makes of them: messages for bad
// files, key interpolation, points kept as floats, writing a scene back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/scene_file.h"
#include "tests/support/harness.h"
#include "abi/host_api.h"

namespace {

namespace fs = std::filesystem;

// Expects the parse to fail and returns its message for the caller to check. EXPECT is used
// because ASSERT returns without a value and so cannot stand in a function returning a string.
// "bad.json" only names the input in messages, as the text is passed in directly.
std::string parseError(const std::string &text) {
    host::Scene s;
    std::string error;
    EXPECT_FALSE(host::parseScene(text, "bad.json", s, error)) << text;
    return error;
}

// The path is the base for relative file names in the scene, so a test with an "obj" entry passes
// one inside its temporary directory. A failed parse is recorded but still returns a scene, hence
// the size assertions in callers.
host::Scene parse(const std::string &text, const std::string &path = "scene.json") {
    host::Scene s;
    std::string error;
    EXPECT_TRUE(host::parseScene(text, path, s, error)) << error;
    return s;
}

// Owns a directory for the length of one test. Its name joins the seed and the running test's
// name, so it must be created inside a test; what an earlier run left there is removed first.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("ondara-scene-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Binary mode keeps "\n" as one byte on each platform, and the temporary stream closes at the
    // end of its statement, so the file is complete before its path is returned.
    std::string write(const std::string &name, const std::string &text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return (path / name).string();
    }
};

TEST(SceneFile, DefaultsOfAnEmptyScene) {
    host::Scene s = parse("{}");
    EXPECT_EQ(s.fps, 30.0);
    EXPECT_EQ(s.screenWidth, 1024);
    EXPECT_EQ(s.screenHeight, 768);
    EXPECT_EQ(s.firstFrame, 0);
    EXPECT_EQ(s.lastFrame, 60);
    EXPECT_TRUE(s.items.empty());

    // An item with just a name has no keys to interpolate, so its position has to read as 0 and
    // its scale as 1.
    s = parse(R"({"items": [{"name": "A"}]})");
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].position.at(1.0, 30.0), (host::Vec3{0, 0, 0}));
    EXPECT_EQ(s.items[0].scale.at(1.0, 30.0), (host::Vec3{1, 1, 1}));
    EXPECT_TRUE(s.items[0].points.empty());
    EXPECT_FALSE(s.items[0].displacement);
}

TEST(SceneFile, SyntaxErrorsNameTheFileAndLine) {
    // The stray comma is on the fourth line of the text. rfind with start 0 matches only at the
    // beginning, so it tests for a prefix.
    const std::string error = parseError("{\n  \"fps\": 30,\n  \"frames\": [0, 60],\n  \"items\": [,]\n}\n");
    EXPECT_EQ(error.rfind("bad.json:4:", 0), 0u) << error;
    EXPECT_EQ(parseError("").rfind("bad.json:1:", 0), 0u);
    EXPECT_EQ(parseError("{\"fps\": 30}\n\n  x").rfind("bad.json:3:", 0), 0u);
}

TEST(SceneFile, ValuesThatDoNotFitNameTheItemAndKey) {
    struct Case {
        const char *text;
        const char *expect; // part of the message
    };
    // Places in messages are counted from 1, as in "item 1", "key 2" and "list point 1"; an item
    // that has a name is reported by it. The grid of 100000 by 100000 would be 10 billion points
    // and is refused for its size.
    const Case cases[] = {
        {R"({"fsp": 30})", "unknown key \"fsp\""},
        {R"({"fps": 0})", "fps"},
        {R"({"fps": -1})", "greater than 0"},
        {R"({"fps": "30"})", "expected a number"},
        {R"({"frames": [10, 5]})", "frames"},
        {R"({"frames": [0.5, 5]})", "expected an integer"},
        {R"({"screen": [1024]})", "screen"},
        {R"({"items": [{"name": "A", "positon": [0, 0, 0]}]})", "item \"A\": unknown key \"positon\""},
        {R"({"items": [{"position": [0, 0, 0]}]})", "item 1: needs a \"name\""},
        {R"({"items": [{"name": "A"}, {"name": "A"}]})", "item \"A\": name used twice"},
        {R"({"items": [{"name": "A", "position": [0, 0]}]})", "item \"A\" position"},
        {R"({"items": [{"name": "A", "position": [{"frame": 5, "value": [0, 0, 0]}, {"frame": 5, "value": [1, 1, 1]}]}]})",
         "strictly increasing"},
        {R"({"items": [{"name": "A", "scale": [{"frame": 5, "value": [0, 0, 0]}, {"frame": 4, "value": [1, 1, 1]}]}]})",
         "item \"A\" scale key 2: frames must be strictly increasing"},
        {R"({"items": [{"name": "A", "position": [{"frame": 5, "value": [0, 0, 0], "ease": 1}]}]})",
         "unknown key \"ease\""},
        {R"({"items": [{"name": "A", "points": {"grid": {"min": [0, 0], "max": [1, 1], "count": [0, 4]}}}]})",
         "at least 1"},
        {R"({"items": [{"name": "A", "points": {"grid": {"min": [0, 0], "max": [1, 1], "count": [2, 2], "z": 1}}}]})",
         "unknown key \"z\""},
        {R"({"items": [{"name": "A", "points": {"grid": {"min": [0, 0], "max": [1, 1], "count": [100000, 100000]}}}]})",
         "more than"},
        {R"({"items": [{"name": "A", "points": {"particles": -1}}]})", "particles"},
        {R"({"items": [{"name": "A", "points": {"list": [[0, 0]]}}]})", "list point 1"},
        {R"({"items": [{"name": "A", "points": {"cube": 1}}]})", "unknown key \"cube\""},
        {R"({"items": [{"name": "A", "points": {"obj": "missing.obj"}}]})", "missing.obj"},
        {R"({"items": [{"name": "A", "displacement": {"server": "WK_Other"}}]})", "unknown server"},
        {R"({"items": [{"name": "A", "displacement": {"server": "WK_Ondara", "settings": [1]}}]})", "settings"},
        {R"({"items": [{"name": "A", "displacement": {"server": "WK_Ondara", "setings": []}}]})",
         "unknown key \"setings\""},
        {R"({"fps": 30, "fps": 25})", "key \"fps\" given twice"},
        {R"([1, 2])", "expected a JSON object"},
    };
    for (const auto &c : cases) {
        const std::string error = parseError(c.text);
        // Unlike syntax errors, these carry the file name without a line number: the colon is
        // followed by a blank.
        EXPECT_EQ(error.rfind("bad.json: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << "\n  gave: " << error;
    }
}

TEST(SceneFile, UnreadableFileIsNamed) {
    host::Scene s;
    std::string error;
    EXPECT_FALSE(host::readSceneFile("/nonexistent/scene.json", s, error));
    EXPECT_NE(error.find("/nonexistent/scene.json"), std::string::npos) << error;
}

TEST(Keys, InterpolationAtAndBetweenKeys) {
    // Values chosen so that a + (b - a) * s and a * (1 - s) + b * s differ.
    const host::Track t(std::vector<host::Key>{{0, {0.1, 4.5, -3.3}}, {30, {0.7, -0.5, 2.9}}, {45, {10.0, 1.0, 0.0}}});
    const double fps = 30.0;
    // Spells out the expected arithmetic in a fixed order, as the checks compare for exact
    // equality and another order of the same operations could differ in the last bit.
    auto expect = [](double a, double b, double u, double f0, double f1) {
        return a + (b - a) * ((u - f0) / (f1 - f0));
    };
    // Times outside the keys hold the nearest end: frame -30 gives the first value, frame 3000 the
    // last.
    EXPECT_EQ(t.at(-1.0, fps), t.keys[0].value);
    EXPECT_EQ(t.at(0.0, fps), t.keys[0].value);
    EXPECT_EQ(t.at(1.0, fps), t.keys[1].value); // exactly at an inner key
    EXPECT_EQ(t.at(1.5, fps), t.keys[2].value);
    EXPECT_EQ(t.at(100.0, fps), t.keys[2].value);
    for (double time : {0.1, 1.0 / 3.0, 0.7, 29.0 / 30.0}) {
        const double u = time * fps;
        const host::Vec3 v = t.at(time, fps);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(v[c], expect(t.keys[0].value[c], t.keys[1].value[c], u, 0, 30)) << time << " " << c;
    }
    // 1.2 s is frame 36, 6 of the 15 frames from the second key to the third, so x is about 0.7 +
    // 9.3 * 0.4 = 4.42.
    const host::Vec3 v = t.at(1.2, fps);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v[c], expect(t.keys[1].value[c], t.keys[2].value[c], 1.2 * fps, 30, 45));
    // NaN compares false with every frame, so it needs a settled outcome of its own: the first
    // key.
    EXPECT_EQ(t.at(std::nan(""), fps), t.keys[0].value);
}

TEST(Keys, TheItemServiceAnswersAtTheTimeAsked) {
    host::Scene s = parse(R"({"fps": 24, "items": [
        {"name": "A", "position": [{"frame": 0, "value": [0, 0, 0]}, {"frame": 24, "value": [2.4, 0, -1]}],
         "scale": [{"frame": 12, "value": [1, 1, 1]}, {"frame": 36, "value": [3, 0.5, 1]}]}]})");
    harness::Rig rig(s);
    const auto *items = static_cast<const HostItemInfo *>(host::Host::globalLookup(host::kItemInfo, 0));
    ASSERT_NE(items, nullptr);
    HostItemID a = items->first(ITEM_TYPE_OBJECT, nullptr);
    ASSERT_EQ(a, rig.host.itemId("A"));
    double out[3];
    // 0.5 s at 24 fps is frame 12, halfway from frame 0 to 24, so x is 1.2 and z is -0.5.
    items->param(a, ITEM_PARAM_POSITION, 0.5, out);
    EXPECT_EQ(out[0], 0.0 + (2.4 - 0.0) * ((0.5 * 24 - 0) / 24.0));
    EXPECT_EQ(out[2], -0.5);
    // Frame 24 is halfway between the scale keys at 12 and 36, giving (1 + 3) / 2 = 2 and (1 +
    // 0.5) / 2 = 0.75.
    items->param(a, ITEM_PARAM_SCALING, 1.0, out);
    EXPECT_EQ(out[0], 2.0);
    EXPECT_EQ(out[1], 0.75);
    items->param(a, ITEM_PARAM_SCALING, 0.0, out);
    EXPECT_EQ(out[0], 1.0);
    items->param(a, 3, 0.0, out); // a code the host does not serve
    // The zero is written by the host, as out[0] held 1.0 from the call before. The unserved code
    // still counts as a call, which makes the four below.
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(rig.host.paramCalls("A"), 4);
}

TEST(Points, NumbersAreRoundedToDoubleThenToFloat) {
    // Just above the midpoint of two floats, within half a double step of
    // it: to double gives the midpoint, then to float the even neighbour;
    // straight to float would give the upper one.
    const char *tricky = "1.000000059604644775390625000000001";
    TempDir dir;
    // Of these lines only the two "v" ones give points, and the fourth number on the second is
    // dropped: 2 points of 3 floats make the 6 values checked below.
    dir.write("p.obj", std::string("# points\nvn 0 1 0\nv ") + tricky + " 0.1 -2.5\nv 3 4 5 1.0\nvt 0.5 0.5\n");
    host::Scene s = parse(std::string(R"({"items": [
        {"name": "L", "points": {"list": [[)") +
                              tricky + R"(, 0.1, -2.5]]}},
        {"name": "O", "points": {"obj": "p.obj"}}]})",
                          (dir.path / "scene.json").string());
    ASSERT_EQ(s.items.size(), 2u);
    for (const auto &it : s.items) {
        ASSERT_GE(it.points.size(), 3u) << it.name;
        EXPECT_EQ(it.points[0], 1.0f) << it.name;
        EXPECT_EQ(it.points[1], 0.1f) << it.name;
        EXPECT_EQ(it.points[2], -2.5f) << it.name;
    }
    ASSERT_EQ(s.items[1].points.size(), 6u);
    EXPECT_EQ(s.items[1].points[5], 5.0f);

    // Handed to the module widened to double: 0.1f, not 0.1.
    harness::Rig rig(s);
    const auto *access = static_cast<const HostObjectAccess *>(host::Host::globalLookup(host::kObjectAccess, 0));
    const auto *info = static_cast<const HostObjectInfo *>(host::Host::globalLookup(host::kObjectInfo, 0));
    HostObjectHandle obj = access->load(info->reference(rig.host.itemId("L")));
    ASSERT_NE(obj, nullptr);
    float p[3];
    access->pointPosition(obj, 0, p);
    EXPECT_EQ(double(p[1]), double(0.1f));
    access->release(obj);
}

TEST(Points, ObjFileErrorsNameTheFileAndLine) {
    TempDir dir;
    dir.write("bad.obj", "v 1 2 3\nv 1 x 3\n");
    host::Scene s;
    std::string error;
    EXPECT_FALSE(host::parseScene(R"({"items": [{"name": "O", "points": {"obj": "bad.obj"}}]})",
                                  (dir.path / "s.json").string(), s, error));
    EXPECT_NE(error.find("bad.obj:2"), std::string::npos) << error;
}

TEST(Points, GridAndParticleForms) {
    host::Scene s = parse(R"({"items": [
        {"name": "G", "points": {"grid": {"min": [-1, 2], "max": [0.2, 3], "count": [4, 3], "y": 0.3}}},
        {"name": "Row", "points": {"grid": {"min": [5, 7], "max": [9, 8], "count": [1, 2]}}},
        {"name": "P", "points": {"particles": 3}},
        {"name": "None", "points": {"particles": 0}}]})");
    const auto &g = s.items[0].points;
    ASSERT_EQ(g.size(), 4u * 3u * 3u);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            // x runs fastest, so i = 1, j = 2 is point 9 and starts at value 27 of the 36. The x
            // step is 1.2 / 3 = 0.4 and the z step 0.5; the sums are made in double and rounded to
            // float once.
            const std::size_t k = std::size_t(j * 4 + i) * 3;
            EXPECT_EQ(g[k], float(-1.0 + i * ((0.2 - -1.0) / 3))) << i << "," << j;
            EXPECT_EQ(g[k + 1], 0.3f);
            EXPECT_EQ(g[k + 2], float(2.0 + j * ((3.0 - 2.0) / 2))) << i << "," << j;
        }
    const auto &row = s.items[1].points;
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[0], 5.0f); // a count of 1 keeps the minimum
    EXPECT_EQ(row[3], 5.0f);
    EXPECT_EQ(row[5], 8.0f);
    // Particles given only as a count are laid out along x at steps of 0.001, so these three do
    // not coincide.
    EXPECT_EQ(s.items[2].points, (std::vector<float>{0, 0, 0, 0.001f, 0, 0, 0.002f, 0, 0}));
    EXPECT_TRUE(s.items[3].points.empty());
}

TEST(SceneFile, WrittenBackWithNewSettingsAndEverythingElseKept) {
    const std::string text = R"({
  "fps": 25,
  "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
     "displacement": {"server": "WK_Ondara", "settings": ["Version 111"]}},
    {"name": "FluidNull1", "position": [{"frame": 0, "value": [1, 2, 3]}, {"frame": 10, "value": [3, 2, 1]}]}
  ]
})";
    host::Scene s = parse(text);
    // Replaces the settings while the grid description stays, so the round trip can show that the
    // rest is kept.
    s.items[0].displacement->settings = std::vector<std::string>{"Version 111", "MinX 1.000000"};
    host::Scene back = parse(host::sceneToJson(s));
    EXPECT_EQ(back.fps, 25.0);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(*back.items[0].displacement->settings, *s.items[0].displacement->settings);
    EXPECT_EQ(back.items[0].points, s.items[0].points);
    // Equal points alone would also hold for a written-out point list; this makes sure the compact
    // grid form is kept.
    EXPECT_NE(host::sceneToJson(s).find("\"grid\""), std::string::npos);
    EXPECT_EQ(back.items[1].position.keys.size(), 2u);

    // A scene built in code is written in full.
    host::Scene code =
        harness::scene({harness::displaced(harness::gridItem("W", 0, 0, 1, 1, 2, 2), harness::kFluid, {"Version 111"}),
                        harness::keyedItem("K", {{0, {1, 1, 1}}, {5, {2, 2, 2}}})});
    host::Scene again = parse(host::sceneToJson(code));
    ASSERT_EQ(again.items.size(), 2u);
    EXPECT_EQ(again.items[0].points, code.items[0].points);
    EXPECT_EQ(again.items[0].displacement->server, "WK_Ondara");
    // 1/6 s at 30 fps is frame 5, the second key, where both scenes should give (2, 2, 2).
    EXPECT_EQ(again.items[1].position.at(1.0 / 6.0, 30.0), code.items[1].position.at(1.0 / 6.0, 30.0));
}

} // namespace
