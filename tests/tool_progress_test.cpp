// Progress lines: a meter on a fake clock (plain lines every few seconds and
// at the end, the terminal's redrawn line), and the real tool's lines in a log
// and under --quiet. Estimates of time and disk before the work.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/harness.h"
#include "tool/estimate.h"
#include "tool/progress.h"

namespace {

// Drives a progress meter on a hand-moved clock and a temporary file, then compares the written
// bytes with exact text. The same wording is then looked for in the output of the real tool, run
// as a program on a small pond scene, first for progress lines and then for estimates. Tool tests
// share one folder across their steps: `options` saves p.json, which the later `check` and
// `precalc` commands read, so their order matters. Estimates go to standard output from `check`,
// and to standard error from `precalc` and `run`.
std::string readAll(std::FILE *f) {
    // Repositioning is required between writing and reading the same stream; the meter has just
    // written to it.
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

// Owns the file and the time that a meter uses. The clock handed out points back to this object,
// so it must be declared before the meter and outlive it; a copy would close the file twice.
struct FakeOutput {
    // Starting away from zero shows that elapsed time counts from the meter's start: at 105 the
    // line says 0:05.
    double now = 100.0;
    std::FILE *file = std::tmpfile();
    ~FakeOutput() { std::fclose(file); }
    progress::Output output(bool terminal) {
        progress::Output o;
        o.file = file;
        o.terminal = terminal;
        o.every = 5.0;
        o.clock = [this] { return now; };
        return o;
    }
};

TEST(ProgressMeter, PlainLinesEveryFewSecondsAndAtTheEnd) {
    // The inner block destroys the meter before the file is read, so anything its destructor
    // writes is compared too. No finish() is called here.
    FakeOutput out;
    {
        progress::Meter m(out.output(false), "precalc Water", 60);
        for (int f = 1; f <= 60; ++f) {
            out.now += 0.25; // 4 frames a second
            m.update(f);
        }
    }
    // At frame 20, 20 x 0.25 = 5 s have passed, which reaches the interval; 40 frames remain at 4
    // a second, so 10 s are left. The last line has no time left, and must appear just once
    // although frame 60 is both due and final.
    EXPECT_EQ(readAll(out.file), "ondara: precalc Water: 20 of 60 frames, 4.00 frames/s, elapsed 0:05, left 0:10\n"
                                 "ondara: precalc Water: 40 of 60 frames, 4.00 frames/s, elapsed 0:10, left 0:05\n"
                                 "ondara: precalc Water: 60 of 60 frames, 4.00 frames/s, elapsed 0:15\n");
}

TEST(ProgressMeter, TerminalLineIsRedrawnInPlaceAndEnded) {
    FakeOutput out;
    progress::Meter m(out.output(true), "run", 3);
    m.update(1); // the first update draws at once
    m.update(2); // too soon to redraw
    // 3662 s for 2 frames is 1831 s a frame, so the one frame left takes 30:31. The rate prints as
    // 0.00, which shows that the time left is not worked out from the rounded rate.
    out.now += 3600 + 62;
    m.update(2);
    progress::breakLine(); // a message comes: the line ends, the next update redraws
    m.update(3);
    m.finish();
    // A second finish() must add nothing: the expected text has one newline after the last frame.
    m.finish();
    // Each drawing starts with a carriage return and ends with the escape that clears the rest of
    // the line, so a shorter text leaves no remains of a longer one. The first has no rate, since
    // no time has passed.
    EXPECT_EQ(readAll(out.file), "\rrun: 1 of 3 frames, elapsed 0:00\x1b[K"
                                 "\rrun: 2 of 3 frames, 0.00 frames/s, elapsed 1:01:02, left 30:31\x1b[K\n"
                                 "\rrun: 3 of 3 frames, 0.00 frames/s, elapsed 1:01:02\x1b[K\n");
}

TEST(ProgressMeter, QuietWritesNothingAndClockTimes) {
    FakeOutput out;
    auto o = out.output(false);
    o.quiet = true;
    {
        progress::Meter m(o, "run", 2);
        // Ten seconds and the last frame would each be reason enough for a line, so an empty file
        // can only come from `quiet`.
        out.now += 10;
        m.update(2);
    }
    EXPECT_EQ(readAll(out.file), "");
    EXPECT_EQ(progress::clockTime(0), "0:00");
    // Seconds are cut, not rounded: 59.99 stays 0:59. Negative times count as zero, and an
    // infinite one has no digits to show.
    EXPECT_EQ(progress::clockTime(59.99), "0:59");
    EXPECT_EQ(progress::clockTime(3599), "59:59");
    EXPECT_EQ(progress::clockTime(-1), "0:00");
    EXPECT_EQ(progress::clockTime(1.0 / 0.0), "--:--");
}

// The frame range includes both ends, so a run has 6 frames. No settings are given; the tests that
// need other values save them to p.json and leave this scene as it is.
const char *const kPond = R"({"frames": [0, 5], "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
     "displacement": {"server": "WK_Ondara"}}]})";

// Standard error of a test is not a terminal: the end line is in the log.
TEST(ToolProgress, RunAndPrecalcShowTheirEndLineUnlessQuiet) {
    harness::TempDir dir;
    dir.write("pond.json", kPond);
    auto r = harness::runTool({"run", "pond.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ondara: run: 6 of 6 frames, "), std::string::npos) << r.err;
    r = harness::runTool({"--quiet", "run", "pond.json", "--frames", "2:3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("frames"), std::string::npos) << r.err;
    EXPECT_TRUE(dir.exists("out/Water_0003.obj"));

    // `precalc` needs the p.json saved here, so a failure must stop the test. Its total below is
    // 5, the precalculated frames, not the 6 of the scene's range.
    r = harness::runTool({"options", "pond.json", "--object", "Water", "--set", "@16=5", "--ok", "--save", "p.json"},
                         dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = harness::runTool({"precalc", "p.json", "--object", "Water"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ondara: precalc: 5 of 5 frames, "), std::string::npos) << r.err;
    r = harness::runTool({"-q", "precalc", "p.json", "--object", "Water"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("of 5 frames"), std::string::npos) << r.err;
    // Quiet drops the progress line but must let the module's own message through.
    EXPECT_NE(r.err.find("info: Successfuly wrote precalculations!"), std::string::npos) << r.err;
}

// Scaled values keep three significant digits: 76800260 / 1048576 = 73.24 gives 73.2 MiB. The unit
// changes at 1024, not 1000, so 1023 GiB stays as it is, and the largest 64-bit count rounds up to
// 16.0 EiB.
TEST(Estimate, BytesWithUnits) {
    const std::pair<std::uint64_t, const char *> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1152380, "1.10 MiB"},
        {76800260, "73.2 MiB"},
        {std::uint64_t(1) << 40, "1.00 TiB"},
        {std::uint64_t(1023) << 30, "1023 GiB"},
        {~std::uint64_t(0), "16.0 EiB"},
    };
    for (const auto &[n, text] : cases) EXPECT_EQ(estimate::bytes(n), text) << n;
    EXPECT_EQ(estimate::duration(0.35), "0.35 s");
    EXPECT_EQ(estimate::duration(3723), "1:02:03");
    EXPECT_EQ(estimate::duration(0.001), "under 0.01 s");
}

// Returns the whole line around the first `part`, without its newline, or an empty string if there
// is none, in which a later search for text fails as it should. On a last line without a newline
// the length comes out huge, and substr stops at the end of the text.
std::string lineWith(const std::string &text, const std::string &part) {
    const auto at = text.find(part);
    if (at == std::string::npos) return {};
    const auto start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
}

TEST(ToolEstimate, CheckPrecalcAndRunTellStepsTimeAndBytes) {
    harness::TempDir dir;
    dir.write("pond.json", kPond);
    auto r = harness::runTool({"options", "pond.json", "--object", "Water", "--set", "@16=5", "--set",
                               "Precalculate Surface=1", "--ok", "--save", "p.json"},
                              dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = harness::runTool({"check", "p.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // 5 frames x 10 steps on the default 4 x 4 grid's 5 x 5 nodes; the live
    // frames 0 to 5 run steps from frame 1 on.
    EXPECT_NE(r.out.find("  estimate: precalculation: 5 frames x 10 steps = 50 solver steps on 25 nodes, about "),
              std::string::npos)
        << r.out;
    // The time depends on the machine, so only the fixed words around it are checked.
    EXPECT_NE(lineWith(r.out, "estimate: precalculation").find(" on this machine (estimated from "), std::string::npos);
    EXPECT_NE(r.out.find("  estimate: live frames 0 to 5: "), std::string::npos) << r.out;
    // The header and 5 records of 4 + 8 x 16 bytes, against the folder's free space.
    const std::string disk = lineWith(r.out, "disk: surface file Ondara.fsf: ");
    // 5 records of 132 bytes make 660, and the header's 20 bring the file to 680. Searching
    // backwards from position 0 tests that the line starts with this text.
    EXPECT_EQ(disk.rfind("  disk: surface file Ondara.fsf: 680 B (680 bytes), ", 0), 0u) << r.out;
    // Free space differs by machine; any binary unit from KiB up matches.
    EXPECT_NE(disk.find("iB free in ."), std::string::npos) << disk;
    EXPECT_NE(r.out.find("  disk: velocity file Ondara.vel: 28 bytes and 52 per event, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("all sound\n"), std::string::npos);

    r = harness::runTool({"precalc", "p.json", "--object", "Water"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(
                  "ondara: estimate: Water: precalculation: 5 frames x 10 steps = 50 solver steps on 25 nodes, about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(lineWith(r.err, "ondara: estimate: Water:").find("; surface file Ondara.fsf: 680 B"), std::string::npos)
        << r.err;
    r = harness::runTool({"run", "pond.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Six frames are run but five are counted, as frame 0 takes no steps.
    EXPECT_NE(r.err.find("ondara: estimate: Water: live frames 0 to 5: 5 frames x 10 steps = 50 solver steps"),
              std::string::npos)
        << r.err;
    // Both commands must still succeed; EXPECT lets the second run even if the first fails.
    for (const std::vector<std::string> &quiet : {std::vector<std::string>{"--quiet", "run", "pond.json"},
                                                  {"--quiet", "precalc", "p.json", "--object", "Water"}}) {
        r = harness::runTool(quiet, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("estimate"), std::string::npos) << r.err;
    }
}

} // namespace
