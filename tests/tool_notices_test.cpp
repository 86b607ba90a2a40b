// What the `ondara` tool notices and says before and while it works: settings
// the module would take without a word, objects that do not fit them, files
// that are missing, incomplete or cannot be written, repeated boxes, names
// that collide, and interrupts. Each case runs the built tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tool/cachefile.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using harness::runTool;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::size_t occurrences(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The 25 lines of a fluid block on a 4 x 4 grid over 0..3, with `changes`
// applied: {line number (1-based), new text}; an empty text drops the line.
std::string fluidSettings(std::vector<std::pair<int, std::string>> changes, const std::string &extra = {}) {
    std::vector<std::string> lines = harness::fluidBlock();
    for (const auto &[line, text] : changes) lines[std::size_t(line - 1)] = text;
    std::string out;
    for (const auto &l : lines)
        if (!l.empty()) out += (out.empty() ? "\"" : ", \"") + l + "\"";
    if (!extra.empty()) out += ", \"" + extra + "\"";
    return "[" + out + "]";
}

std::string scene(const std::string &settings,
                  const std::string &points = R"({"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}})",
                  const std::string &frames = "[0, 3]") {
    return R"({"frames": )" + frames + R"(, "items": [{"name": "Water", "points": )" + points +
           R"(, "displacement": {"server": "WK_Ondara", "settings": )" + settings + "}}]}";
}

// A surface file of a 2 x 2 grid whose header calls for frames 0..4 and
// that holds `records` of them.
std::string surfaceFile(int records) {
    std::string b;
    for (int v : {10, 2, 2, 0, 5}) cachefile::putInt32(b, v);
    for (int r = 0; r < records; ++r) {
        cachefile::putInt32(b, r);
        for (int k = 0; k < 4; ++k) cachefile::putDouble(b, 0.0);
    }
    return b;
}

TEST(ToolNotices, SettingsLinesAreCheckedAgainstTheFieldTable) {
    harness::TempDir dir;
    struct Case {
        std::string settings;
        std::string said; // part of standard error, after "s.json: Water: "
    };
    const Case cases[] = {
        {fluidSettings({{6, "Gridx 4"}}), "settings line 6: unknown key \"Gridx\" (did you mean GridX?)"},
        {fluidSettings({{7, ""}}), "settings line 7: Rho where GridZ belongs: missing line for GridZ"},
        {fluidSettings({}, "Extra 1"), "settings line 26: extra line \"Extra 1\""},
        {fluidSettings({{25, ""}}),
         "settings: missing line for SurfaceFilename: a version 111 block has 25 lines, this one 24"},
        {fluidSettings({{8, "Rho abc"}}), "settings line 8: Rho \"abc\" is not a number"},
        {fluidSettings({{6, "GridX 4.5"}}), "settings line 6: GridX \"4.5\" is not a whole number: the module reads 4"},
        {fluidSettings({{6, "GridX 1"}}), "settings line 6: GridX 1 is below 2"},
        {fluidSettings({{6, "GridX 5000"}, {7, "GridZ 5000"}}),
         "settings line 6: GridX 5000 x GridZ 5000 is too large"},
        {fluidSettings({{11, "StepsPerFrame -1"}}), "settings line 11: StepsPerFrame -1 is below 0"},
        {fluidSettings({{12, "MaxStep 0"}}), "settings line 12: MaxStep 0 is not above 0"},
        {fluidSettings({{24, "Flags 8"}}), "settings line 24: Flags 8 is outside 0 to 7"},
        {fluidSettings({{15, "Prefix Fluid Null"}}), "settings line 15: Prefix \"Fluid Null\" holds blanks"},
        {fluidSettings({{1, "Version 100"}}), "settings line 1: version 100 is older than 107"},
    };
    for (const Case &c : cases) {
        dir.write("s.json", scene(c.settings));
        const auto check = runTool({"check", "s.json"}, dir.path());
        EXPECT_EQ(check.status, 1) << c.settings;
        EXPECT_TRUE(contains(check.err, "s.json: Water: " + c.said)) << check.err;
        // run says it once, before the first frame; --quiet hides it.
        const auto run = runTool({"run", "s.json", "--out", "o", "--force"}, dir.path());
        EXPECT_EQ(occurrences(run.err, c.said), 1u) << run.err;
        const auto quiet = runTool({"--quiet", "run", "s.json", "--out", "o", "--force"}, dir.path());
        EXPECT_FALSE(contains(quiet.err, c.said)) << quiet.err;
        EXPECT_EQ(quiet.status, run.status);
    }
    // A sound block says nothing.
    dir.write("s.json", scene(fluidSettings({})));
    EXPECT_FALSE(contains(runTool({"check", "s.json"}, dir.path()).err, "settings"));
}

TEST(ToolNotices, ObjectsThatDoNotFitTheirGrid) {
    harness::TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {R"({"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 5]}})",
         "the object's 20 points span X 0 to 3, Z 0 to 3; the settings' grid is 4 x 4 = 16 points"},
        {R"({"grid": {"min": [0, 0], "max": [3, 4], "count": [4, 4]}})", ") lies off it"},
    };
    for (const auto &[points, said] : cases) {
        dir.write("s.json", scene(fluidSettings({}), points));
        for (const char *command : {"run", "precalc"}) {
            std::vector<std::string> args = {command, "s.json"};
            if (std::string(command) == "precalc")
                args.insert(args.end(), {"--object", "Water"});
            else
                args.insert(args.end(), {"--out", "o"});
            const auto r = runTool(args, dir.path());
            EXPECT_EQ(occurrences(r.err, said), 1u) << command << r.err;
            EXPECT_TRUE(contains(r.err, "s.json: Water: the object's")) << r.err;
        }
    }
    // A live grid the module gives no buffers is said once, not per frame.
    dir.write("s.json", scene(fluidSettings({{6, "GridX 1"}}),
                              R"({"grid": {"min": [0, 0], "max": [0, 3], "count": [1, 4]}})", "[0, 30]"));
    const auto r = runTool({"run", "s.json", "--out", "o"}, dir.path());
    EXPECT_EQ(occurrences(r.err, "gets no buffers"), 1u) << r.err;
}

TEST(ToolNotices, IncompleteSurfaceFiles) {
    harness::TempDir dir;
    dir.write("whole.fsf", surfaceFile(5));
    dir.write("part.fsf", surfaceFile(3));
    auto r = runTool({"inspect", "whole.fsf"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "status: sound")) << r.out;
    r = runTool({"inspect", "part.fsf"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "incomplete: 3 of 5 frames, the last present frame 2")) << r.out;
    EXPECT_TRUE(contains(r.out, "status: incomplete")) << r.out;
    r = runTool({"diff", "whole.fsf", "part.fsf"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "B is incomplete: 3 of 5 frames")) << r.out;

    // check and run name a playback file that is missing, incomplete or cut.
    const std::string grid = R"({"grid": {"min": [0, 0], "max": [1, 1], "count": [2, 2]}})";
    const std::string base =
        fluidSettings({{3, "MaxX 1.000000"}, {5, "MaxZ 1.000000"}, {6, "GridX 2"}, {7, "GridZ 2"}, {24, "Flags 1"}});
    const std::pair<std::string, std::string> cases[] = {
        {"missing.fsf", "plays back the surface file missing.fsf, which cannot be read: No such file or directory"},
        {"part.fsf", "plays back the surface file part.fsf, which is incomplete: 3 of 5 frames"},
        {".", "plays back the surface file ., which cannot be read: Is a directory"},
    };
    for (const auto &[file, said] : cases) {
        std::string s = base;
        s.replace(s.find("Ondara.fsf"), 10, file);
        dir.write("s.json", scene(s, grid));
        const auto check = runTool({"check", "s.json"}, dir.path());
        EXPECT_EQ(check.status, 1);
        EXPECT_TRUE(contains(check.err, "s.json: Water: " + said)) << check.err;
        EXPECT_TRUE(contains(runTool({"run", "s.json", "--out", "o"}, dir.path()).err, "s.json: Water: " + said));
    }
}

TEST(ToolNotices, RepeatedBoxesBecomeOneLineNamingTheFile) {
    harness::TempDir dir;
    dir.write("s.json", scene(fluidSettings({{24, "Flags 1"}, {25, "SurfaceFilename gone.fsf"}}),
                              R"({"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}})", "[0, 9]"));
    const auto r = runTool({"run", "s.json", "--out", "o"}, dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string box = "error: Ondara: Error opening surface file (gone.fsf: No such file or directory)";
    EXPECT_EQ(occurrences(r.err, box), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, box + " (")) << r.err;
    EXPECT_TRUE(contains(r.err, " times, frames 0 to 9)")) << r.err;
    // --quiet hides the warnings, never the boxes.
    const auto quiet = runTool({"run", "--quiet", "s.json", "--out", "o"}, dir.path());
    EXPECT_EQ(occurrences(quiet.err, box), 1u) << quiet.err;
    EXPECT_FALSE(contains(quiet.err, "plays back")) << quiet.err;
}

TEST(ToolNotices, FilesBeforeWork) {
    harness::TempDir dir;
    // A velocity or surface file whose folder is missing: nothing is done.
    dir.write("v.json", scene(fluidSettings({{17, "VelocityFilename nodir/a.vel"}})));
    auto r = runTool({"precalc", "v.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot write the velocity file nodir/a.vel: folder nodir: No such file or directory"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Precalculation")) << r.err;
    dir.write("f.json", scene(fluidSettings({{24, "Flags 2"}, {25, "SurfaceFilename nodir/a.fsf"}})));
    r = runTool({"precalc", "f.json", "--object", "Water"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "cannot write the surface file nodir/a.fsf")) << r.err;
    EXPECT_FALSE(dir.exists("Ondara.vel"));

    // More bytes than any disk holds: refused before the first frame.
    dir.write("big.json", scene(fluidSettings(
                              {{6, "GridX 4000"}, {7, "GridZ 4000"}, {20, "LastFrame 2000000000"}, {24, "Flags 2"}})));
    // The module does not start such a run, so --force cannot either.
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"precalc", "big.json", "--object", "Water", "-q"};
        if (force) args.push_back("--force");
        r = runTool(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "ondara: Water: the surface file Ondara.fsf writes about ")) << r.err;
        EXPECT_TRUE(contains(r.err, "free: the module does not start a precalculation whose surface file does not fit"))
            << r.err;
        EXPECT_FALSE(contains(r.err, "--force")) << r.err;
        EXPECT_FALSE(dir.exists("Ondara.vel"));
    }
    dir.write("s.json", scene(fluidSettings({})));
    r = runTool({"run", "s.json", "--frames", "0:2000000000000", "--out", "o"}, dir.path());
    EXPECT_EQ(r.status, 2); // not an int
    dir.write("many.json", scene(fluidSettings({}), R"({"particles": 1000000})"));
    r = runTool({"run", "many.json", "--frames", "0:2000000000", "--out", "o"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "the run's OBJ files writes about")) << r.err;
    EXPECT_FALSE(dir.exists("o/Water_0000.obj"));
}

TEST(ToolNotices, PointsFilesAndOutputNames) {
    harness::TempDir dir;
    std::filesystem::create_directories(dir.file("folder.obj"));
    for (const char *file : {"folder.obj", "missing.obj", "/dev/zero"}) {
        dir.write("s.json", scene(fluidSettings({}), std::string(R"({"obj": ")") + file + "\"}"));
        const auto r = runTool({"run", "s.json", "--out", "o"}, dir.path());
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_TRUE(contains(r.err, file)) << r.err;
    }
    // Names that map to one file are refused, naming both.
    dir.write("n.json", R"({"frames": [0, 0], "items": [
        {"name": "a/b", "displacement": {"server": "WK_Ondara"}},
        {"name": "a_b", "displacement": {"server": "WK_Ondara"}}]})");
    auto r = runTool({"run", "n.json", "--out", "o"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "items \"a/b\" and \"a_b\" would both write")) << r.err;
    EXPECT_FALSE(dir.exists("o/a_b_0000.obj"));
    dir.write("z.json", R"({"frames": [0, 0], "items": [
        {"name": "w\u0000x", "displacement": {"server": "WK_Ondara"}},
        {"name": "w\u0000y", "displacement": {"server": "WK_Ondara"}}]})");
    r = runTool({"run", "z.json", "--out", "o"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.exists("o/w_x_0000.obj") && dir.exists("o/w_y_0000.obj"));
    // The whole frame number, never cut.
    dir.write("s.json", scene(fluidSettings({})));
    r = runTool({"run", "s.json", "--frames", "-2147483648:-2147483648", "--out", "o"}, dir.path());
    EXPECT_TRUE(dir.exists("o/Water_-2147483648.obj")) << r.err;
    // Objects that share a file.
    dir.write("two.json", R"({"items": [
        {"name": "A", "displacement": {"server": "WK_Ondara"}},
        {"name": "B", "displacement": {"server": "WK_Ondara"}}]})");
    r = runTool({"check", "two.json"}, dir.path());
    EXPECT_TRUE(contains(r.err, "two.json: A: its velocity file Ondara.vel is also the file of B")) << r.err;
}

TEST(ToolNotices, AutoConfigurationOnPointsThatAreNotNumbers) {
    harness::TempDir dir;
    dir.write("s.json", scene(fluidSettings({}), R"({"list": [[0, 0, 0], [1e300, 0, 0], [1, 0, 1]]})"));
    const auto r = runTool(
        {"options", "s.json", "--object", "Water", "--press", "Auto Configuration", "--ok", "--save", "out.json"},
        dir.path());
    EXPECT_TRUE(contains(r.err, "error: Cannot auto-configure | Cannot load object")) << r.err;
    const std::string saved = dir.read("out.json");
    EXPECT_TRUE(contains(saved, "MaxX 3.000000")) << saved;
    EXPECT_FALSE(contains(saved, "nan") || contains(saved, "inf")) << saved;
}

#ifndef _WIN32
// Starts the tool in `cwd`, waits until `file` exists there, sends the
// signal(s) (with `group`, to the tool and every process it started) and
// returns the exit status and standard error.
harness::ToolResult interrupted(const std::string &cwd, const std::vector<std::string> &args, const std::string &file,
                                std::vector<int> signals, bool group = false) {
    const std::string errPath = cwd + "/stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (group) setpgid(0, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<char *> argv = {const_cast<char *>(ONDARA_TOOL_PATH)};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(ONDARA_TOOL_PATH, argv.data());
        _exit(127);
    }
    for (int i = 0; i < 3000 && access((cwd + "/" + file).c_str(), F_OK) != 0; ++i) usleep(10000);
    usleep(200000);
    for (std::size_t k = 0; k < signals.size(); ++k) {
        kill(group ? -pid : pid, signals[k]);
        // Two signals of one kind pending at once are one: wait until the
        // tool has taken the first (it says so) before sending another.
        for (int i = 0; k + 1 < signals.size() && i < 3000; ++i) {
            std::FILE *f = std::fopen(errPath.c_str(), "rb");
            std::string text;
            char buf[4096];
            for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            if (f) std::fclose(f);
            if (text.find("interrupt again") != std::string::npos) break;
            usleep(10000);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    harness::ToolResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE *f = fopen(errPath.c_str(), "rb");
    char buf[4096];
    for (std::size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;) r.err.append(buf, n);
    if (f) fclose(f);
    return r;
}

TEST(ToolNotices, InterruptsStopAPrecalculationKeepingItsFrames) {
    harness::TempDir dir;
    // Seconds of steps in few frames: the module refuses a run whose surface
    // file would not fit the disk, so the file stays small (77 MB).
    dir.write("s.json", scene(fluidSettings({{6, "GridX 400"},
                                             {7, "GridZ 400"},
                                             {3, "MaxX 399.000000"},
                                             {5, "MaxZ 399.000000"},
                                             {11, "StepsPerFrame 400"},
                                             {20, "LastFrame 60"},
                                             {24, "Flags 6"}}),
                              R"({"grid": {"min": [0, 0], "max": [399, 399], "count": [400, 400]}})"));
    const struct {
        std::vector<int> signals;
        int status;
        std::vector<std::string> more;
    } cases[] = {{{SIGINT}, 130, {}}, {{SIGTERM}, 143, {}}, {{SIGINT}, 130, {"--checkpoint-every", "5"}}};
    for (const auto &c : cases) {
        std::vector<std::string> args = {"precalc", "s.json", "--object", "Water", "--force"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const auto r = interrupted(dir.path(), args, "Ondara.vel.~ondara", c.signals);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, "info: Precalculation aborted")) << r.err;
        EXPECT_TRUE(contains(r.err, "ondara: interrupted: Water: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "Ondara.fsf: ")) << r.err;
        const auto inspect = runTool({"inspect", "Ondara.fsf"}, dir.path());
        EXPECT_EQ(inspect.status, 1);
        EXPECT_TRUE(contains(inspect.out, "status: incomplete")) << inspect.out;
    }
    // A second signal ends at once: within one frame long enough (seconds)
    // that both signals arrive before the run next looks at its panel.
    dir.write("slow.json", scene(fluidSettings({{6, "GridX 1500"},
                                                {7, "GridZ 1500"},
                                                {3, "MaxX 1499.000000"},
                                                {5, "MaxZ 1499.000000"},
                                                {11, "StepsPerFrame 100"},
                                                {20, "LastFrame 3"},
                                                {24, "Flags 6"}}),
                                 R"({"grid": {"min": [0, 0], "max": [1499, 1499], "count": [1500, 1500]}})"));
    const auto r = interrupted(dir.path(), {"precalc", "slow.json", "--object", "Water", "--force"},
                               "Ondara.vel.~ondara", {SIGINT, SIGINT});
    EXPECT_EQ(r.status, 130);
    EXPECT_FALSE(contains(r.err, "interrupted: Water")) << r.err;
}

// `precalc --all` signalled alone (not through a terminal, which signals its
// runs too): it passes the signal on, starts nothing more and ends only once
// its runs have kept their frames. Signalled with its runs, as a batch
// system does, a run that gets the signal twice still keeps its frames.
TEST(ToolNotices, InterruptsStopEveryRunOfPrecalcAll) {
    harness::TempDir dir;
    // Items A and B of n x n points, `steps` a frame up to frame `last`.
    auto twoItems = [](int n, int steps, int last) {
        std::string items;
        for (const char *name : {"A", "B"}) {
            const std::string stem(1, char(name[0] - 'A' + 'a')), side = std::to_string(n), top = std::to_string(n - 1);
            items += (items.empty() ? "" : ", ") + std::string(R"({"name": ")") + name +
                     R"(", "points": {"grid": {"min": [0, 0], "max": [)" + top + ", " + top + R"(], "count": [)" +
                     side + ", " + side + R"(]}}, "displacement": {"server": "WK_Ondara", "settings": )" +
                     fluidSettings({{6, "GridX " + side},
                                    {7, "GridZ " + side},
                                    {3, "MaxX " + top + ".000000"},
                                    {5, "MaxZ " + top + ".000000"},
                                    {11, "StepsPerFrame " + std::to_string(steps)},
                                    {17, "VelocityFilename " + stem + ".vel"},
                                    {20, "LastFrame " + std::to_string(last)},
                                    {24, "Flags 6"},
                                    {25, "SurfaceFilename " + stem + ".fsf"}}) +
                     "}}";
        }
        return R"({"frames": [0, 3], "items": [)" + items + "]}";
    };
    dir.write("s.json", twoItems(400, 400, 60));
    const struct {
        int signal, status;
        bool group;
    } cases[] = {{SIGTERM, 143, false}, {SIGINT, 130, false}, {SIGTERM, 143, true}};
    for (const auto &c : cases) {
        const auto r = interrupted(dir.path(), {"precalc", "s.json", "--all", "--jobs", "1"}, "a.vel.~ondara",
                                   {c.signal}, c.group);
        EXPECT_TRUE(contains(r.err, "info: Precalculation aborted")) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, "ondara: stopping: the runs under way stop after their frame; the others are "
                                    "not started"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "ondara: precalc A: stopped with status " + std::to_string(c.status))) << r.err;
        EXPECT_TRUE(contains(r.err, "ondara: precalc B: not started")) << r.err;
        // A's run has ended and kept its frames; B's never began.
        EXPECT_FALSE(std::filesystem::exists(dir.file("a.vel.~ondara")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("a.fsf.~ondara")));
        const auto inspect = runTool({"inspect", "a.fsf"}, dir.path());
        EXPECT_TRUE(contains(inspect.out, "status: incomplete")) << inspect.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file("b.fsf")));
        std::filesystem::remove(dir.file("a.fsf"));
        std::filesystem::remove(dir.file("a.vel"));
    }
    // A second signal ends the tool and its run at once, within a frame long
    // enough (seconds) for both: nothing is put in place.
    dir.write("slow.json", twoItems(1500, 100, 3));
    const auto r =
        interrupted(dir.path(), {"precalc", "slow.json", "--all", "--jobs", "1"}, "a.vel.~ondara", {SIGTERM, SIGTERM});
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_FALSE(contains(r.err, "Precalculation aborted")) << r.err;
    EXPECT_FALSE(contains(r.err, "precalc A: ")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.fsf")));
}
#endif

} // namespace
