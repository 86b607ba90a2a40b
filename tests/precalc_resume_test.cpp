// `ondara precalc --checkpoint-every N` and `--resume`: a run aborted or
// killed at any frame and taken up again writes the bytes of a run that was
// never interrupted, and a checkpoint that does not fit the scene is refused
// with the reason.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "host/scene_file.h"
#include "tests/support/harness.h"
#include "tool/resume/checkpoint.h"
#include "tool/resume/run.h"

namespace fs = std::filesystem;

namespace {

using harness::runTool;

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A 48 x 40 pond with a border and an effector that dives and moves, so
// that the state is all there: heights, both flows, rise rates, effectors.
std::string scene(int lastFrame = 24, int gridX = 48, double effectorEndX = 7.0) {
    std::ostringstream s;
    s << R"({"fps": 30, "frames": [0, 1], "items": [{"name": "Water", "points": {"grid": {"min": [-12, -10],)"
      << R"( "max": [12, 10], "count": [4, 4]}}, "displacement": {"server": "WK_Ondara", "settings": [)";
    const std::vector<std::string> lines = {"Version 111",
                                            "MinX -12",
                                            "MaxX 12",
                                            "MinZ -10",
                                            "MaxZ 10",
                                            "GridX " + std::to_string(gridX),
                                            "GridZ 40",
                                            "Rho 1000",
                                            "AirPressure 101000",
                                            "WaveScale 1",
                                            "StepsPerFrame 15",
                                            "MaxStep 0.02",
                                            "CoreRadius 1.5",
                                            "Falloff 4",
                                            "Prefix FluidNull",
                                            "EffectorStrength 6000",
                                            "VelocityFilename w.vel",
                                            "Threshold 0.2",
                                            "FirstFrame 3",
                                            "LastFrame " + std::to_string(lastFrame),
                                            "Damping 1",
                                            "EdgeDamping 30",
                                            "Edge 2",
                                            "Flags 7",
                                            "SurfaceFilename w.fsf"};
    for (std::size_t i = 0; i < lines.size(); ++i) s << (i ? ", " : "") << '"' << lines[i] << '"';
    s << R"(]}}, {"name": "FluidNull1", "position": [{"frame": 0, "value": [-6, 3, -4]}, {"frame": 6, "value": [-4, 0, -2]},)"
      << R"( {"frame": 30, "value": [)" << effectorEndX << R"(, 0, 5]}]}]})";
    return s.str();
}

std::string bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Files {
    std::string surface, velocity;
};

Files outputs(const harness::TempDir &dir) { return {bytes(dir.file("w.fsf")), bytes(dir.file("w.vel"))}; }

void clearOutputs(const harness::TempDir &dir) {
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != "s.json") fs::remove(e.path());
}

// The files of the plain run, the module's own button through Ondara.p.
Files reference(const harness::TempDir &dir) {
    const auto r = runTool({"precalc", "s.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Files f = outputs(dir);
    EXPECT_GT(f.surface.size(), 1000u);
    EXPECT_GT(f.velocity.size(), 100u);
    clearOutputs(dir);
    return f;
}

void expectSame(const Files &got, const Files &want, const std::string &what) {
    EXPECT_TRUE(got.surface == want.surface) << what << ": surface file differs";
    EXPECT_TRUE(got.velocity == want.velocity) << what << ": velocity file differs";
}

// Runs the checkpointed precalculation in this process on the module linked
// into it, the status panel closed (an abort) before frame `abortAt`.
void abortedRun(const harness::TempDir &dir, int every, int abortAt) {
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    host::Scene sc;
    std::string error;
    ASSERT_TRUE(host::readSceneFile("s.json", sc, error)) << error;
    const std::vector<std::string> lines = *sc.find("Water")->displacement->settings;
    host::ModuleFile module;
    module.adopt(resume::linkedModule(), "linked");
    host::Host h(sc);
    host::Handler fluid(h, module, "WK_Ondara");
    ASSERT_EQ(fluid.activate(3), ACTIVATE_OK);
    host::Instance inst = fluid.create(h.itemId("Water"));
    ASSERT_TRUE(inst);
    inst.load(lines);
    // Poll 1 opens the panel; poll f + 2 comes before frame f.
    h.panels().closeNonBlockingAtPoll = abortAt + 2;
    EXPECT_TRUE(resume::precalculate(h, inst, resume::Options{every, false}));
    ASSERT_FALSE(h.messages().empty());
    EXPECT_EQ(h.messages().back().first, "Precalculation aborted");
    inst.destroy();
    fs::current_path(was);
}

} // namespace

// The checkpointed run is the button's run, and an abort at any frame,
// before the first checkpoint's frame, on one, between two or on the last,
// resumes to the same bytes; so does an abort of the resumed run.
TEST(PrecalcResume, AbortedRunsResumeToTheSameBytes) {
    harness::TempDir dir;
    dir.write("s.json", scene());
    const Files want = reference(dir);

    auto r = runTool({"precalc", "s.json", "--object", "Water", "--checkpoint-every", "4"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    expectSame(outputs(dir), want, "checkpointed");
    EXPECT_FALSE(dir.exists("w.fsf.checkpoint")) << "a finished run leaves no checkpoint";
    clearOutputs(dir);

    for (int abortAt : {5, 8, 13, 23}) {
        SCOPED_TRACE("abort before frame " + std::to_string(abortAt));
        abortedRun(dir, 4, abortAt);
        ASSERT_TRUE(dir.exists("w.fsf.checkpoint"));
        r = runTool({"precalc", "s.json", "--object", "Water", "--resume"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "resuming")) << r.err;
        expectSame(outputs(dir), want, "resumed");
        EXPECT_FALSE(dir.exists("w.fsf.checkpoint"));
        clearOutputs(dir);
    }
}

#ifndef _WIN32
// A child killed outright, at whatever point it has reached once a
// checkpoint after frame `after` exists, and resumed, twice over.
TEST(PrecalcResume, KilledRunsResumeToTheSameBytes) {
    harness::TempDir dir;
    dir.write("s.json", scene(60, 96));
    const Files want = reference(dir);
    const std::string ckpt = dir.file("w.fsf.checkpoint");

    auto killAfter = [&](std::vector<std::string> args, int after) {
        std::vector<char *> argv;
        std::string tool = ONDARA_TOOL_PATH, c = "-C", d = dir.path();
        argv = {tool.data(), c.data(), d.data()};
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        bool reached = false;
        for (int i = 0; i < 6000 && !reached; ++i) {
            resume::Checkpoint c;
            std::string why;
            reached = resume::readCheckpoint(ckpt, c, why) && c.frame >= after;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(reached) << "no checkpoint after frame " << after;
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    };
    for (int after : {2, 29}) {
        SCOPED_TRACE("killed after frame " + std::to_string(after));
        killAfter({"precalc", "s.json", "--object", "Water", "--checkpoint-every", "3"}, after);
        killAfter({"precalc", "s.json", "--object", "Water", "--resume"}, after + 15);
        const auto r = runTool({"precalc", "s.json", "--object", "Water", "--resume"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        expectSame(outputs(dir), want, "resumed");
        clearOutputs(dir);
    }
}
#endif

// What does not fit the checkpoint is refused with the reason, exit 1, and
// the checkpoint and the files stay for a resume that fits.
TEST(PrecalcResume, ACheckpointThatDoesNotFitIsRefused) {
    harness::TempDir dir;
    dir.write("s.json", scene());
    const Files want = reference(dir);
    abortedRun(dir, 4, 10);
    const std::string good = bytes(dir.file("w.fsf.checkpoint"));
    const std::string abortedSurface = bytes(dir.file("w.fsf"));

    struct Case {
        std::string name, scene, message;
        std::function<void()> damage = [] {};
    };
    const std::vector<Case> cases = {
        {"settings", scene(24, 50), "\"GridX 48\", the scene has \"GridX 50\""},
        {"more frames", scene(30), "\"LastFrame 24\", the scene has \"LastFrame 30\""},
        {"effectors", scene(24, 48, 7.5), "effectors differ"},
        {"files", scene(), "no longer holds the frames",
         [&] { dir.write("w.fsf", std::string(abortedSurface.size(), 'x')); }},
        {"damaged, no fallback", scene(), "checksum mismatch",
         [&] {
             std::string b = good;
             b[b.size() / 2] ^= 1;
             dir.write("w.fsf.checkpoint", b);
             fs::remove(dir.file("w.fsf.checkpoint.prev"));
         }},
        {"none", scene(), "no checkpoint", [&] { resume::removeCheckpoint(dir.file("w.fsf.checkpoint")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("s.json", c.scene);
        c.damage();
        const auto r = runTool({"precalc", "s.json", "--object", "Water", "--resume"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "cannot resume: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        dir.write("w.fsf", abortedSurface);
    }
    // A damaged newest checkpoint falls back on the one before it.
    clearOutputs(dir);
    dir.write("s.json", scene());
    abortedRun(dir, 4, 14);
    std::string b = bytes(dir.file("w.fsf.checkpoint"));
    b[b.size() - 3] ^= 1;
    dir.write("w.fsf.checkpoint", b);
    const auto r = runTool({"precalc", "s.json", "--object", "Water", "--resume"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "after frame 7")) << r.err;
    expectSame(outputs(dir), want, "resumed from the older checkpoint");
}

// The checkpoint's own codec: what is written reads back; a short or
// other-version file is refused.
TEST(PrecalcResume, CheckpointCodec) {
    resume::Checkpoint c;
    c.settings = {"Version 111", "GridX 4"};
    c.every = 3;
    c.frameDuration = 1.0 / 30.0;
    c.nodesX = 2;
    c.nodesZ = 1;
    c.frame = 7;
    c.time = 0.26666666666666666;
    c.prevTime = 0.25;
    c.effectors.effectorCount = 1;
    c.effectors.effectorPos[0][0] = -1.5;
    c.effectors.effectorPressure[0] = 5000.0;
    c.surface = {120, 99};
    c.velocity = {28, 7};
    c.height = {1.0, -0.0};
    c.riseRate = {2.0, 3.0};
    c.flow.assign(8, 0.5);
    c.flowPrev.assign(8, -0.25);
    const std::string b = resume::encode(c);
    resume::Checkpoint back;
    std::string why;
    ASSERT_TRUE(resume::decode(b, back, why)) << why;
    EXPECT_EQ(resume::encode(back), b);
    EXPECT_FALSE(resume::decode(b.substr(0, b.size() - 9), back, why));
    std::string other = b;
    other[8] = 2;
    EXPECT_FALSE(resume::decode(other, back, why));
    EXPECT_TRUE(contains(why, "version 2")) << why;
    EXPECT_EQ(resume::fnv1a("a", 1), 0xaf63dc4c8601ec8cull); // the published FNV-1a 64 of "a"
}
