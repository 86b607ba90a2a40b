// The OBJ files of `ondara run` open as surfaces: `f` lines from the object's
// topology (a grid's cells, an OBJ input's faces, none for particles) after
// the `v` lines, which are what they always were; --points-only and --digits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using harness::runTool;

struct Obj {
    std::vector<std::string> vLines;
    std::vector<std::vector<long>> faces;
    std::string vText;  // the v lines as written
    bool other = false; // a line that is neither
};

Obj parseObj(const std::string &text) {
    Obj o;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("v ", 0) == 0) {
            o.vLines.push_back(line);
            o.vText += line + "\n";
        } else if (line.rfind("f ", 0) == 0) {
            std::istringstream f(line.substr(2));
            std::vector<long> face;
            for (long k; f >> k;) face.push_back(k);
            o.faces.push_back(face);
        } else {
            o.other = true;
        }
    }
    return o;
}

TEST(ToolObj, GridCellsObjFacesAndParticlesThroughTheTool) {
    harness::TempDir dir;
    // A square of four points with two faces: a triangle fan written with
    // texture and normal indices and, in the second, relative indices.
    dir.write("quad.obj", "# two triangles\nv 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nvn 0 1 0\n"
                          "f 1/1/1 4/4/1 3/3/1\nf -4//1 -2//1 -3//1\n");
    dir.write("s.json", R"({"frames": [0, 2], "items": [
        {"name": "Grid", "points": {"grid": {"min": [0, 0], "max": [4, 2], "count": [5, 3]}},
         "displacement": {"server": "WK_Ondara"}},
        {"name": "Mesh", "points": {"obj": "quad.obj"}, "displacement": {"server": "WK_Ondara"}},
        {"name": "Dust", "points": {"particles": 4}, "displacement": {"server": "WK_Ondara"}},
        {"name": "Line", "points": {"grid": {"min": [0, 0], "max": [4, 0], "count": [5, 1]}},
         "displacement": {"server": "WK_Ondara"}},
        {"name": "FluidNull1", "position": [{"frame": 0, "value": [1, 0.2, 1]}, {"frame": 2, "value": [3, 0.2, 1]}]}
    ]})");
    auto r = runTool({"run", "s.json", "--out", "faces"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTool({"run", "s.json", "--out", "points", "--points-only"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = runTool({"run", "s.json", "--out", "short", "--digits", "4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    for (const char *frame : {"0000", "0002"}) {
        const std::string name = std::string("_") + frame + ".obj";
        const Obj grid = parseObj(dir.read("faces/Grid" + name));
        EXPECT_FALSE(grid.other);
        ASSERT_EQ(grid.vLines.size(), 15u);
        // 4 x 2 cells, each a quad of 1-based indices in range, every point
        // used, each cell's corners (i, j) (i, j+1) (i+1, j+1) (i+1, j).
        ASSERT_EQ(grid.faces.size(), 8u);
        std::vector<int> used(16, 0);
        for (std::size_t c = 0; c < grid.faces.size(); ++c) {
            const auto &f = grid.faces[c];
            ASSERT_EQ(f.size(), 4u);
            for (long k : f) {
                ASSERT_GE(k, 1);
                ASSERT_LE(k, 15);
                ++used[std::size_t(k)];
            }
            const long i = long(c % 4), j = long(c / 4), k = j * 5 + i + 1;
            EXPECT_EQ(f, (std::vector<long>{k, k + 5, k + 6, k + 1})) << c;
        }
        for (int k = 1; k <= 15; ++k) EXPECT_GT(used[std::size_t(k)], 0) << k;

        const Obj mesh = parseObj(dir.read("faces/Mesh" + name));
        EXPECT_EQ(mesh.vLines.size(), 4u);
        EXPECT_EQ(mesh.faces, (std::vector<std::vector<long>>{{1, 4, 3}, {1, 3, 2}}));
        const Obj dust = parseObj(dir.read("faces/Dust" + name));
        EXPECT_EQ(dust.vLines.size(), 4u);
        EXPECT_TRUE(dust.faces.empty());
        EXPECT_TRUE(parseObj(dir.read("faces/Line" + name)).faces.empty()); // one row: no cells

        // --points-only: the v lines and nothing else, byte for byte those
        // of the surface; --digits: the same points, shorter.
        for (const char *item : {"Grid", "Mesh", "Dust"}) {
            const std::string faces = dir.read(std::string("faces/") + item + name);
            EXPECT_EQ(dir.read(std::string("points/") + item + name), parseObj(faces).vText) << item;
            const Obj shortened = parseObj(dir.read(std::string("short/") + item + name));
            EXPECT_EQ(shortened.faces, parseObj(faces).faces) << item;
            ASSERT_EQ(shortened.vLines.size(), parseObj(faces).vLines.size());
        }
    }
    // The surface moved at frame 2: its heights need more than 4 digits.
    const Obj exact = parseObj(dir.read("faces/Grid_0002.obj"));
    const Obj shortened = parseObj(dir.read("short/Grid_0002.obj"));
    std::size_t longest = 0, longestShort = 0;
    for (std::size_t k = 0; k < exact.vLines.size(); ++k) {
        longest = std::max(longest, exact.vLines[k].size());
        longestShort = std::max(longestShort, shortened.vLines[k].size());
    }
    EXPECT_GT(longest, longestShort);
    EXPECT_LE(longestShort, std::string("v -0.0001234 -0.0001234 -0.0001234").size()) << shortened.vText;
}

// One face of thousands of corners, its line longer than the writer's chunk
// of text and crossing from one chunk into the next.
TEST(ToolObj, AFaceOfManyCornersIsWrittenWhole) {
    harness::TempDir dir;
    constexpr int kCorners = 30000;
    std::string obj, face = "f";
    for (int k = 0; k < kCorners; ++k) {
        obj += "v " + std::to_string(k) + " 0 " + std::to_string(k % 7) + "\n";
        face += " " + std::to_string(k + 1);
    }
    dir.write("ring.obj", obj + face + "\n");
    dir.write("s.json", R"({"frames": [0, 0], "items": [
        {"name": "Ring", "points": {"obj": "ring.obj"}, "displacement": {"server": "WK_Ondara"}}]})");
    const auto r = runTool({"run", "s.json", "--out", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Obj ring = parseObj(dir.read("out/Ring_0000.obj"));
    EXPECT_FALSE(ring.other);
    EXPECT_EQ(ring.vLines.size(), std::size_t(kCorners));
    ASSERT_EQ(ring.faces.size(), 1u);
    std::vector<long> expected(kCorners);
    for (int k = 0; k < kCorners; ++k) expected[std::size_t(k)] = k + 1;
    EXPECT_EQ(ring.faces[0], expected);
}

TEST(ToolObj, BrokenFacesInTheInputAreASceneError) {
    harness::TempDir dir;
    const std::pair<const char *, const char *> cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 1 0 1\nf 1 2 4\n", "names point 4 of 3"},
        {"v 0 0 0\nv 1 0 0\nv 1 0 1\nf 1 2\n", "bad.obj:4: a face needs three corners"},
        {"v 0 0 0\nv 1 0 0\nv 1 0 1\nf -4 1 2\n", "bad.obj:4: a face corner names no point"},
        {"v 0 0 0\nv 1 0 0\nv 1 0 1\nf 0 1 2\n", "bad.obj:4: a face corner names no point"},
        {"v 0 0 0\nv 1 0 0\nv 1 0 1\nf a b c\n", "bad.obj:4: a face corner names no point"},
    };
    dir.write("s.json",
              R"({"items": [{"name": "M", "points": {"obj": "bad.obj"}, "displacement": {"server": "WK_Ondara"}}]})");
    for (const auto &[text, message] : cases) {
        dir.write("bad.obj", text);
        const auto r = runTool({"run", "s.json", "--frames", "0:0"}, dir.path());
        EXPECT_EQ(r.status, 2) << text;
        EXPECT_NE(r.err.find(message), std::string::npos) << text << r.err;
    }
    // A face may name a point written after it.
    dir.write("bad.obj", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 1 0 1\n");
    const auto r = runTool({"run", "s.json", "--frames", "0:0"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(parseObj(dir.read("out/M_0000.obj")).faces, (std::vector<std::vector<long>>{{1, 2, 3}}));
}

} // namespace
