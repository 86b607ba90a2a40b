// The example scene examples/splash.json end to end through the tool: the
// pond is precalculated into its surface and velocity files, then the run
// flies the spray. Every spray point the tool wrote must be what the linked
// splash code computes from the same velocity file, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/scene_file.h"
#include "plugin/settings/splash_block.h"
#include "splash/flight.h"
#include "splash/splash_instance.h"
#include "tests/support/harness.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

namespace {

std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every "v X Y Z" line of an OBJ file the tool wrote.
std::vector<host::Vec3> readObj(const std::string &path) {
    std::vector<host::Vec3> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != 'v' || line[1] != ' ') continue;
        const char *p = line.c_str() + 2;
        char *end = nullptr;
        host::Vec3 v{};
        for (double &c : v) {
            c = std::strtod(p, &end);
            p = end;
        }
        out.push_back(v);
    }
    return out;
}

struct Lines {
    std::vector<std::string> lines;
    std::size_t next = 0;
    static int read(void *data, char *buf, int size) {
        auto *self = static_cast<Lines *>(data);
        const std::string l = self->next < self->lines.size() ? self->lines[self->next++] : "";
        std::snprintf(buf, std::size_t(size), "%s", l.c_str());
        return 0;
    }
};

} // namespace

TEST(SplashExample, PrecalculatedPondFliesTheSprayTheLinkedCodeComputes) {
    harness::TempDir dir;
    const std::string sceneText = readText(std::string(ONDARA_SOURCE_DIR) + "/examples/splash.json");
    ASSERT_FALSE(sceneText.empty());
    dir.write("splash.json", sceneText);

    const harness::ToolResult pre = harness::runTool({"-C", dir.path(), "precalc", "splash.json", "--object", "Pond"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    EXPECT_NE(pre.err.find("info: Successfuly wrote precalculations!"), std::string::npos) << pre.err;
    ASSERT_TRUE(dir.exists("splash-pond.vel"));
    ASSERT_TRUE(dir.exists("splash-pond.fsf"));

    const harness::ToolResult run = harness::runTool({"-C", dir.path(), "run", "splash.json", "--out", "out"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("error:"), std::string::npos) << run.err;

    host::Scene scene;
    std::string error;
    ASSERT_TRUE(host::parseScene(sceneText, dir.file("splash.json"), scene, error)) << error;
    const host::Item *spray = scene.find("Spray");
    ASSERT_TRUE(spray && spray->displacement && spray->displacement->settings);

    // The same settings and file, driven by the linked code in the folder the
    // file names resolve against.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const char *createError = nullptr;
    auto *inst = static_cast<SplashInstance *>(splashCreate(&createError, nullptr));
    ASSERT_NE(inst, nullptr);
    Lines lines{*spray->displacement->settings};
    const LineReader reader{0, &lines, Lines::read};
    splashLoad(inst, &reader);
    ASSERT_GT(inst->slotCount, 0);

    int shownFrames = 0, mostShown = 0;
    for (int f = scene.firstFrame; f <= scene.lastFrame; ++f) {
        splashNewTime(inst, nullptr, f, double(f) / scene.fps);
        char name[64];
        std::snprintf(name, sizeof name, "out/Spray_%04d.obj", f);
        const std::vector<host::Vec3> written = readObj(name);
        ASSERT_EQ(written.size(), spray->pointCount()) << name;
        int shown = 0;
        for (std::size_t k = 0; k < written.size(); ++k) {
            const double x = spray->points[3 * k], y = spray->points[3 * k + 1], z = spray->points[3 * k + 2];
            DisplacedPoint p{{x, y, z}, {x, y, z}};
            splashEvaluate(inst, &p);
            ASSERT_EQ(written[k][0], p.dest[0]) << name << " point " << k;
            ASSERT_EQ(written[k][1], p.dest[1]) << name << " point " << k;
            ASSERT_EQ(written[k][2], p.dest[2]) << name << " point " << k;
            if (p.dest[1] != inst->HideY - 0.1) {
                ASSERT_GE(p.dest[1], 0.0);
                ++shown;
            }
        }
        shownFrames += shown > 0;
        mostShown = std::max(mostShown, shown);
    }
    splashDestroy(inst);
    std::filesystem::current_path(old);

    // The example is worth looking at: spray in the air for most of the run.
    EXPECT_GT(shownFrames, 100);
    EXPECT_GT(mostShown, 200);
}
