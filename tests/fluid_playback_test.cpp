// Playback through the loaded module file: new-time positions the surface
// file on the frame's record, evaluate shows the stored values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

using harness::kFluid;

void putInt(std::string &out, std::int32_t v) {
    for (int b = 0; b < 4; ++b) out += char((std::uint32_t(v) >> (8 * b)) & 0xff);
}
void putDouble(std::string &out, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int b = 0; b < 8; ++b) out += char((u >> (8 * b)) & 0xff);
}

// Value of point k in the record of frame f.
double stored(int f, int k) { return f * 100.0 + k * 0.5; }

// A 4 x 4 surface file for frames FirstFrame..LastFrame = 0..10 holding
// records of the given frames.
std::string surfaceFile(const std::vector<int> &frames) {
    std::string s;
    for (int v : {10, 4, 4, 0, 10}) putInt(s, v);
    for (int f : frames) {
        putInt(s, f);
        for (int k = 0; k < 16; ++k) putDouble(s, stored(f, k));
    }
    return s;
}

// Runs each test in a folder of its own, so that the settings' relative
// file name finds the test's file.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(saved_); }

    // The defaults' block with playback on and the surface file s.fsf.
    static std::vector<std::string> settings(harness::Rig &rig) {
        auto probe = rig.create(rig.fluid, "Water");
        auto lines = probe.save();
        for (auto &l : lines) {
            if (l.rfind("Flags ", 0) == 0) l = "Flags 1";
            if (l.rfind("SurfaceFilename ", 0) == 0) l = "SurfaceFilename s.fsf";
        }
        return lines;
    }

    static std::unique_ptr<harness::Rig> rig() {
        return std::make_unique<harness::Rig>(
            harness::scene({harness::displaced(harness::gridItem("Water", 0, 0, 3, 3, 4, 4), kFluid),
                            harness::item("FluidNull1", {1.5, 0.0, 1.5})}));
    }

    // The displaced heights show the record of frame f.
    static void expectRecord(const std::vector<host::Vec3> &pts, int f) {
        ASSERT_EQ(pts.size(), 16u);
        for (int k = 0; k < 16; ++k) EXPECT_EQ(pts[k][1], stored(f, k)) << "record " << f << " point " << k;
    }

    harness::TempDir dir_;
    std::filesystem::path saved_;
};

} // namespace

TEST_F(Playback, ShowsTheFirstRecordAtOrAfterTheFrame) {
    dir_.write("s.fsf", surfaceFile({0, 1, 2, 4}));
    auto r = rig();
    auto water = r->create(r->fluid, "Water", settings(*r));
    expectRecord(r->frame(water, "Water", 0), 0);
    expectRecord(r->frame(water, "Water", 1), 1);
    expectRecord(r->frame(water, "Water", 2), 2);
    expectRecord(r->frame(water, "Water", 3), 4);
    expectRecord(r->frame(water, "Water", 4), 4);
    EXPECT_TRUE(r->messageLines().empty());
}

TEST_F(Playback, ShowingAFrameAgainReopensAndReadsForward) {
    dir_.write("s.fsf", surfaceFile({0, 1, 2, 4}));
    auto r = rig();
    auto water = r->create(r->fluid, "Water", settings(*r));
    for (int f = 0; f <= 3; ++f) r->frame(water, "Water", f);
    expectRecord(r->frame(water, "Water", 3), 4);
    EXPECT_TRUE(r->messageLines().empty());

#ifndef _WIN32 // Windows cannot remove a file that is open
    // Without the file the reopen shows, and the surface stays as it was.
    std::filesystem::remove("s.fsf");
    expectRecord(r->frame(water, "Water", 3), 4);
    EXPECT_EQ(r->messageLines(), std::vector<std::string>{"error: Ondara: Error opening surface file"});
#endif
}

TEST_F(Playback, PastTheLastRecordKeepsShowingIt) {
    dir_.write("s.fsf", surfaceFile({0, 1, 2}));
    auto r = rig();
    auto water = r->create(r->fluid, "Water", settings(*r));
    for (int f = 0; f <= 2; ++f) r->frame(water, "Water", f);
    expectRecord(r->frame(water, "Water", 3), 2);
    expectRecord(r->frame(water, "Water", 7), 2);
    // Going back within the range reads from the start again.
    expectRecord(r->frame(water, "Water", 1), 1);
}

TEST_F(Playback, FramesOutsideTheFilesRangeKeepTheRecordShown) {
    dir_.write("s.fsf", surfaceFile({0, 1, 2, 3}));
    auto r = rig();
    auto water = r->create(r->fluid, "Water", settings(*r));
    r->frame(water, "Water", 0);
    expectRecord(r->frame(water, "Water", 2), 2);
    expectRecord(r->frame(water, "Water", 11), 2); // beyond LastFrame 10: not read on
}

TEST_F(Playback, MissingFileIsReportedAtEveryFrameTwiceOnARestart) {
    auto r = rig();
    auto water = r->create(r->fluid, "Water", settings(*r));
    const auto f0 = r->frame(water, "Water", 0); // a restart
    EXPECT_EQ(r->messageLines().size(), 2u);
    r->frame(water, "Water", 1);
    r->frame(water, "Water", 2);
    EXPECT_EQ(r->messageLines().size(), 4u);
    for (const auto &m : r->messageLines()) EXPECT_EQ(m, "error: Ondara: Error opening surface file");
    // Nothing was read: the points sit on the cleared surface.
    for (const auto &p : f0) EXPECT_EQ(p[1], 0.0);
}
