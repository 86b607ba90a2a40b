// The precalculation run through the loaded module: pressing "Precalculate"
// on the fluid panel of the stand-in host, what lands in the files, the
// status panel, aborting, and every way the files can fail.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif
#include <vector>

#include "fluid/fluid_instance.h"
#include "tests/precalc_test_util.h"
#include "tests/support/harness.h"

using namespace precalc_test;

namespace {

using Strings = std::vector<std::string>;

const std::string kSuccess = "info: Successfuly wrote precalculations!";
const std::string kWriteError = "error: Ondara: Error writing precalculations";

struct Precalc {
    harness::Rig rig{harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4)})};
    host::Instance water = rig.create(rig.fluid, "Water");
    FluidInstance *fluid() { return water.as<FluidInstance>(); }

    // Opens the panel, applies `sets` (label, value), presses Precalculate
    // and closes the panel with OK.
    void run(const std::vector<std::pair<std::string, std::string>> &sets = {}, bool ok = true) {
        for (const auto &[label, value] : sets) rig.panels().set(label, value);
        rig.panels().press("Precalculate");
        ok ? rig.panels().ok() : rig.panels().cancel();
        rig.options(water);
        EXPECT_TRUE(rig.panels().problems().empty()) << rig.panels().problems().front();
    }
    void runBoth(std::vector<std::pair<std::string, std::string>> sets = {}) {
        sets.push_back({"Precalculate Surface", "1"});
        sets.push_back({"Record Velocities", "1"});
        run(sets);
    }
    const host::PanelView *status() {
        for (const auto &v : rig.panels().history())
            if (v.title == "Precalculation Status") return &v;
        return nullptr;
    }
};

std::vector<int> recordFrames(const Bytes &b, int points) {
    std::vector<int> frames;
    const std::size_t size = 4 + 8 * std::size_t(points);
    for (std::size_t at = 20; at + size <= b.size(); at += size) frames.push_back(int32At(b, at));
    return frames;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int f = from; f < to; ++f) v.push_back(f);
    return v;
}

class PrecalcRun : public ScratchDir {};

} // namespace

TEST_F(PrecalcRun, SixtyFramesOfTheDefaultGrid) {
    Precalc p;
    std::vector<int> counter;
    p.rig.panels().onDraw = [&](const host::Control &c) {
        if (c.label == "Frame number: ") counter.push_back(c.integer);
    };
    p.runBoth();
    EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});

    const Bytes surface = readFile("Ondara.fsf");
    ASSERT_EQ(surface.size(), 7940u);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(int32At(surface, 4 * std::size_t(k)), (std::vector<int>{10, 4, 4, 0, 60})[std::size_t(k)]);
    EXPECT_EQ(recordFrames(surface, 16), range(0, 60));
    EXPECT_EQ(readFile("Ondara.vel").size(), 28u); // a flat surface never splashes

    const auto *s = p.status();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->blocking);
    EXPECT_EQ(s->x, 402);
    EXPECT_EQ(s->y, 316);
    EXPECT_EQ(s->w, 220);
    EXPECT_EQ(s->h, 135);
    ASSERT_EQ(s->atOpen.size(), 3u);
    EXPECT_EQ(s->atOpen[0].type, "InfoControl");
    EXPECT_EQ(s->atOpen[0].value, "Saving precalculations ...");
    EXPECT_EQ(s->atOpen[1].type, "NumInfoControl");
    EXPECT_EQ(s->atOpen[1].label, "Frame number: ");
    EXPECT_EQ(s->atOpen[1].value, "0");
    EXPECT_EQ(s->atOpen[1].x, 30);
    EXPECT_GT(s->atOpen[1].y, s->atOpen[0].y);
    EXPECT_EQ(s->atOpen[2].value, "Click on OK button to abort");
    EXPECT_EQ(s->atOpen[2].x, 10);
    EXPECT_GT(s->atOpen[2].y, s->atOpen[1].y);
    EXPECT_EQ(s->polls, 61); // one before the loop, one per frame
    EXPECT_EQ(counter, range(0, 60));

    FluidInstance *f = p.fluid();
    EXPECT_EQ(f->frame, 59);
    EXPECT_EQ(f->time, 0.0);
    EXPECT_EQ(f->prevTime, 0.0);
    EXPECT_EQ(f->surfaceStream, nullptr);
    EXPECT_EQ(f->velocityOut, nullptr);
    EXPECT_EQ(f->Flags, 6); // the boxes, read back on OK
}

TEST_F(PrecalcRun, RecordsStartAtFirstFrameAndStopBeforeLastFrame) {
    const struct {
        int first, last;
        std::vector<int> frames;
    } cases[] = {
        {10, 60, range(10, 60)},
        {-5, 8, range(0, 8)},
        {0, 0, {}},
        {3, -2, {}},
    };
    for (const auto &c : cases) {
        Precalc p;
        p.runBoth({{"First and last frames: ", std::to_string(c.first)}, {"@16", std::to_string(c.last)}});
        const Bytes surface = readFile("Ondara.fsf");
        EXPECT_EQ(recordFrames(surface, 16), c.frames) << c.first << ".." << c.last;
        EXPECT_EQ(surface.size(), 20u + 132u * c.frames.size());
        EXPECT_EQ(int32At(surface, 12), c.first);
        EXPECT_EQ(int32At(surface, 16), c.last);
        EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});
        EXPECT_EQ(p.fluid()->frame, c.frames.empty() ? -1 : c.last - 1);
    }
}

TEST_F(PrecalcRun, EveryPointSplashesAtAThresholdOfZero) {
    Precalc p;
    p.runBoth({{"Splash Threshold Velocity: ", "0"}, {"First and last frames: ", "2"}, {"@16", "5"}});
    const Bytes vel = readFile("Ondara.vel");
    ASSERT_EQ(vel.size(), 28u + 52u * 16u * 3u);
    EXPECT_EQ(int32At(vel, 28), 2);
    EXPECT_EQ(int32At(vel, 28 + 52 * 47), 4);
}

TEST_F(PrecalcRun, WithBothBoxesClearedOnlyTheVelocityHeaderIsWritten) {
    writeFile("Ondara.fsf", {1, 2, 3});
    Precalc p;
    p.run({{"Precalculate Surface", "0"}, {"Record Velocities", "0"}, {"Splash Threshold Velocity: ", "0"}});
    EXPECT_EQ(readFile("Ondara.fsf"), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile("Ondara.vel").size(), 28u);
    EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});
}

TEST_F(PrecalcRun, ClosingTheStatusPanelAbortsAndKeepsTheFinishedFrames) {
    Precalc p;
    p.rig.panels().closeNonBlockingAtPoll = 5; // poll 1 comes before the loop
    p.runBoth();
    EXPECT_EQ(p.rig.messageLines(), Strings{"info: Precalculation aborted"});
    const Bytes surface = readFile("Ondara.fsf");
    EXPECT_EQ(recordFrames(surface, 16), range(0, 3));
    EXPECT_EQ(surface.size(), 20u + 3u * 132u);
    EXPECT_EQ(p.fluid()->frame, 2);

    // The records written play back.
    Precalc q;
    q.fluid()->Flags = kFlagPlayback;
    q.water.newTime(2, 2.0 / 30);
    EXPECT_EQ(q.fluid()->nextStoredFrame, 2);
    EXPECT_TRUE(q.rig.messageLines().empty());
}

TEST_F(PrecalcRun, ValuesCopiedAtTheStartSurviveCancel) {
    Precalc p;
    p.run({{"Minimum X: ", "-1"},
           {"Number of X, Z displacement points: ", "5"},
           {"Wave Scale: ", "3"},
           {"Effector Object(s) Prefix: ", "Rock"},
           {"First and last frames: ", "1"},
           {"@16", "4"},
           {"Precalculate Surface", "1"}},
          false);
    FluidInstance *f = p.fluid();
    EXPECT_EQ(f->MinX, -1.0);
    EXPECT_EQ(f->GridX, 5);
    EXPECT_STREQ(f->Prefix, "Rock");
    EXPECT_EQ(f->FirstFrame, 1);
    EXPECT_EQ(f->LastFrame, 4);
    EXPECT_EQ(f->WaveScale, 1.0); // not taken from the panel by the run
    EXPECT_EQ(f->Flags, 0);       // nor the boxes
    EXPECT_EQ(readFile("Ondara.fsf").size(), 20u + 3u * (4u + 8u * 20u));
}

TEST_F(PrecalcRun, AVelocityFileThatCannotBeCreatedStopsTheRunBeforeAnything) {
    Precalc p;
    std::strcpy(p.fluid()->VelocityFilename, "nowhere/Ondara.vel");
    const auto before = p.water.save();
    p.rig.panels().set("Minimum X: ", "-7");
    p.rig.panels().set("Precalculate Surface", "1");
    p.rig.panels().press("Precalculate");
    p.rig.panels().cancel();
    p.rig.options(p.water);
    EXPECT_EQ(p.rig.messageLines(), Strings{"error: Ondara: Error opening velocity file"});
    EXPECT_EQ(p.status(), nullptr);
    EXPECT_EQ(p.water.save(), before);
    EXPECT_FALSE(exists("Ondara.fsf"));
}

// The user must not be told the precalculations were written when they
// were not: each failure ends with an error box instead of the success.
TEST_F(PrecalcRun, ASurfaceFileThatCannotBeCreatedEndsInAnError) {
    Precalc p;
    std::strcpy(p.fluid()->SurfaceFilename, "nowhere/Ondara.fsf");
    p.runBoth({{"Splash Threshold Velocity: ", "0"}});
    EXPECT_EQ(p.rig.messageLines(), (Strings{"error: Ondara: Error opening surface file", kWriteError}));
    // The velocities are still written, whole.
    EXPECT_EQ(readFile("Ondara.vel").size(), 28u + 52u * 16u * 60u);
}

// A name that is not a regular file is refused before it is opened: a
// device would swallow the records, a FIFO would block the host.
TEST_F(PrecalcRun, ANameThatIsNotAFileIsRefusedUnopened) {
    std::filesystem::create_directory("folder");
    std::vector<std::string> names = {"folder"};
#ifndef _WIN32
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    names.push_back("fifo");
    if (exists("/dev/full")) names.push_back("/dev/full");
#endif
    for (const auto &name : names) {
        {
            Precalc p;
            std::strcpy(p.fluid()->SurfaceFilename, name.c_str());
            p.runBoth();
            EXPECT_EQ(p.rig.messageLines(), (Strings{"error: Ondara: Error opening surface file", kWriteError}))
                << name;
            EXPECT_EQ(readFile("Ondara.vel").size(), 28u) << name; // the velocity file is fine
            EXPECT_EQ(p.fluid()->surfaceStream, nullptr);
        }
        {
            std::filesystem::remove("Ondara.fsf");
            Precalc p;
            std::strcpy(p.fluid()->VelocityFilename, name.c_str());
            p.runBoth();
            EXPECT_EQ(p.rig.messageLines(), Strings{"error: Ondara: Error opening velocity file"}) << name;
            EXPECT_EQ(p.status(), nullptr);
            EXPECT_FALSE(exists("Ondara.fsf")) << name;
            EXPECT_EQ(p.fluid()->velocityOut, nullptr);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory("folder"));
}

// One file for both would interleave two formats: the run refuses before it
// opens anything, however the two names reach the file.
TEST_F(PrecalcRun, SurfaceAndVelocityFilesThatAreOneFileAreRefused) {
    std::filesystem::create_directory("sub");
    writeFile("Ondara.fsf", {1, 2, 3});
    std::vector<std::pair<std::string, std::string>> pairs = {{"Ondara.fsf", "Ondara.fsf"},
                                                              {"Ondara.fsf", "sub/../Ondara.fsf"},
                                                              {"Ondara.fsf", "./Ondara.fsf"},
                                                              {"new.fsf", "sub/../new.fsf"}};
#ifndef _WIN32
    std::filesystem::create_symlink("Ondara.fsf", "link.vel");
    std::filesystem::create_hard_link("Ondara.fsf", "hard.vel");
    pairs.push_back({"Ondara.fsf", "link.vel"});
    pairs.push_back({"Ondara.fsf", "hard.vel"});
#endif
    for (const auto &[surface, velocity] : pairs) {
        Precalc p;
        std::strcpy(p.fluid()->SurfaceFilename, surface.c_str());
        std::strcpy(p.fluid()->VelocityFilename, velocity.c_str());
        p.runBoth();
        EXPECT_EQ(p.rig.messageLines(), Strings{"error: Ondara: Error opening velocity file"}) << velocity;
        EXPECT_EQ(p.status(), nullptr);
        EXPECT_EQ(readFile("Ondara.fsf"), (Bytes{1, 2, 3})) << velocity;
        EXPECT_FALSE(exists("new.fsf"));
        for (const auto &e : std::filesystem::directory_iterator("."))
            EXPECT_EQ(e.path().string().find(".~ondara"), std::string::npos) << e.path();
    }
    // Without the surface box the velocity file alone is written.
    Precalc p;
    std::strcpy(p.fluid()->SurfaceFilename, "Ondara.vel");
    p.run({{"Precalculate Surface", "0"}});
    EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});
    EXPECT_EQ(readFile("Ondara.vel").size(), 28u);
}

// Replace, never destroy: the files of a run replace the old ones by a
// rename at its end; a link keeps pointing at the file it named, which
// keeps its permissions, and a temporary file left by a killed run goes.
TEST_F(PrecalcRun, TheFilesAreReplacedThroughLinksKeepingPermissions) {
    // Temporary files a killed run left beside its targets.
    writeFile("Ondara.vel.~ondara", {9, 9});
#ifdef _WIN32
    writeFile("Ondara.fsf.~ondara", {9, 9});
#else
    std::filesystem::create_directory("store");
    writeFile("store/real.fsf.~ondara", {9, 9});
    writeFile("store/real.fsf", {1, 2, 3});
    std::filesystem::permissions("store/real.fsf", std::filesystem::perms(0640));
    std::filesystem::create_symlink("store/real.fsf", "link.fsf");
#endif
    Precalc p;
#ifndef _WIN32
    std::strcpy(p.fluid()->SurfaceFilename, "link.fsf");
#endif
    p.runBoth();
    EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});
    EXPECT_EQ(readFile("Ondara.vel").size(), 28u);
    EXPECT_FALSE(exists("Ondara.fsf.~ondara"));
    EXPECT_FALSE(exists("Ondara.vel.~ondara"));
#ifndef _WIN32
    EXPECT_TRUE(std::filesystem::is_symlink("link.fsf"));
    EXPECT_EQ(readFile("store/real.fsf").size(), 7940u);
    EXPECT_EQ(std::filesystem::status("store/real.fsf").permissions(), std::filesystem::perms(0640));
    EXPECT_FALSE(exists("store/real.fsf.~ondara"));
#endif
}

#ifndef _WIN32
namespace {

// Descriptors of this process that hold a file no name refers to any more.
int deletedFilesHeld() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string to = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && to.ends_with(" (deleted)")) ++n;
    }
    return n;
}

} // namespace

// A large old file is let go of on a thread of its own: the new file is in
// place when the run returns, and once the module has shut down the old one
// is no longer held (its space is free).
TEST_F(PrecalcRun, ALargeReplacedFileIsFreedByTheShutdownAtTheLatest) {
    writeFile("Ondara.fsf", Bytes(std::size_t(3) << 20, 7));
    const int held = deletedFilesHeld();
    Precalc p;
    p.runBoth();
    EXPECT_EQ(p.rig.messageLines(), Strings{kSuccess});
    EXPECT_EQ(readFile("Ondara.fsf").size(), 7940u);
    harness::module().descriptor()->shutdown();
    EXPECT_EQ(deletedFilesHeld(), held);
}
#endif

#ifndef _WIN32 // no per-process file size limit on Windows
namespace {

// Files of this process may grow to `bytes` only, as on a nearly full disk.
struct FileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

} // namespace

// A full disk in the middle of a run: the previous good files stay as they
// were, byte for byte, and play back; no temporary file is left.
TEST_F(PrecalcRun, AFullDiskKeepsThePreviousFilesWhole) {
    {
        Precalc good;
        good.runBoth({{"First and last frames: ", "0"}, {"@16", "10"}, {"Splash Threshold Velocity: ", "0"}});
        ASSERT_EQ(good.rig.messageLines(), Strings{kSuccess});
    }
    const Bytes surface = readFile("Ondara.fsf"), velocity = readFile("Ondara.vel");
    ASSERT_EQ(surface.size(), 20u + 10u * 132u);
    for (const bool both : {true, false}) {
        Precalc p;
        {
            FileSizeLimit limit(3000);
            if (both)
                p.runBoth();
            else
                p.run({{"Precalculate Surface", "1"}}); // only the surface can overflow
        }
        EXPECT_EQ(p.rig.messageLines(), Strings{kWriteError});
        EXPECT_EQ(readFile("Ondara.fsf"), surface);
        EXPECT_EQ(readFile("Ondara.vel"), velocity); // not replaced by a file that has no partner
        EXPECT_FALSE(exists("Ondara.fsf.~ondara"));
        EXPECT_FALSE(exists("Ondara.vel.~ondara"));
    }

    Precalc q;
    q.fluid()->Flags = kFlagPlayback;
    q.water.newTime(9, 9.0 / 30);
    EXPECT_EQ(q.fluid()->nextStoredFrame, 9);
    EXPECT_TRUE(q.rig.messageLines().empty());
}
#endif

// A run that cannot succeed ends before its first frame, with the write
// error and without touching a file.
TEST_F(PrecalcRun, ARunKnownToFailEndsAtOnceAndKeepsTheFiles) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> sets;
        int steps;
    };
    const Case cases[] = {
        {"no buffers", {{"Number of X, Z displacement points: ", "1"}}, 10},
        {"a frame of 2^31 steps", {}, 2147483647},
        {"2^31 frames of 10^4 nodes",
         {{"Number of X, Z displacement points: ", "100"}, {"@6", "100"}, {"@16", "2147483647"}},
         10},
        {"16 TB of surface file",
         {{"Number of X, Z displacement points: ", "1000"}, {"@6", "1000"}, {"@16", "2000000"}},
         0},
    };
    writeFile("Ondara.fsf", {1, 2, 3});
    writeFile("Ondara.vel", {4, 5});
    for (const auto &c : cases) {
        Precalc p;
        p.fluid()->StepsPerFrame = c.steps;
        p.rig.panels().onDraw = [&](const host::Control &ctl) {
            ADD_FAILURE() << c.what << ": frame " << ctl.integer << " computed";
        };
        p.runBoth(c.sets);
        EXPECT_EQ(p.rig.messageLines(), Strings{kWriteError}) << c.what;
        EXPECT_EQ(readFile("Ondara.fsf"), (Bytes{1, 2, 3})) << c.what;
        EXPECT_EQ(readFile("Ondara.vel"), (Bytes{4, 5})) << c.what;
        EXPECT_FALSE(exists("Ondara.vel.~ondara")) << c.what;
        EXPECT_EQ(p.fluid()->velocityOut, nullptr);
    }
}
