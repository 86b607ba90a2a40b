// Faults found by fuzzing, each pinned through the module file as the host
// would meet it. The inputs that found them are in fuzz/corpus.
#include <gtest/gtest.h>

#include "host/scene_file.h"
#include "tests/support/harness.h"

namespace {

// A splash instance with no slots (the default Particles 0) must hide a
// point just left of X = 0 like every other: truncation maps X in
// (-0.0015, -0.0005] to slot 0, which an instance without arrays lacks.
TEST(RobustFindings, SplashWithoutSlotsHidesPointsJustBelowZero) {
    host::Item cloud;
    cloud.name = "Cloud";
    cloud.points = host::listPoints({{-0.001, 1, 2}, {-0.0014, 1, 2}, {-0.0006, 1, 2}, {0.0, 1, 2}});
    harness::Rig rig(harness::scene({harness::displaced(cloud, harness::kSplash)}));
    for (const auto &lines :
         {std::vector<std::string>{}, {"Version 110", "Particles -4"}, {"Version 110", "Particles 2147483647"}}) {
        auto inst = rig.create(rig.splash, "Cloud", lines);
        ASSERT_TRUE(inst);
        for (int f = 0; f <= 2; ++f) {
            for (const auto &p : rig.frame(inst, "Cloud", f)) {
                EXPECT_EQ(p[0], 0.0);
                EXPECT_DOUBLE_EQ(p[1], -999.1);
                EXPECT_EQ(p[2], 0.0);
            }
        }
    }
}

// A number beyond the double range is a scene that cannot be read, not an
// exception that ends the tool.
TEST(RobustFindings, SceneNumberOutOfRangeIsAnErrorNamingTheFile) {
    for (const char *text : {R"({"fps": 1e400})", R"({"items": [1e400e": "a"}]})",
                             R"({"items": [{"name": "a", "position": [0, -1e999, 0]}]})"}) {
        host::Scene scene;
        std::string error;
        bool ok = true;
        EXPECT_NO_THROW(ok = host::parseScene(text, "odd.json", scene, error)) << text;
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(error.rfind("odd.json: ", 0), 0u) << error;
    }
}

} // namespace
