// The tool with text it cannot pass on as it is: bytes that are not UTF-8
// in settings and paths, standard output that cannot be written, `help`
// with a command that does not exist.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cache/surface_file.h"
#include "tests/support/harness.h"

namespace {

using harness::runTool;

const std::string kReplacement = "\xef\xbf\xbd"; // U+FFFD

// A 4 x 4 pond; its settings are the fresh block with `changes`, or none.
std::string pond(const std::map<std::string, std::string> &changes, bool settings = true) {
    std::string s = R"({"fps": 30, "frames": [0, 3], "items": [{"name": "Water",
  "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
  "displacement": {"server": "WK_Ondara")";
    if (settings) {
        s += ", \"settings\": [";
        const auto lines = harness::fluidBlock(changes);
        for (std::size_t k = 0; k < lines.size(); ++k) s += (k ? ", \"" : "\"") + lines[k] + "\"";
        s += "]";
    }
    return s + "}}]}\n";
}

// The module keeps 39 bytes of a file name: this one loses the second byte
// of its "é".
const std::string kCutName = std::string(38, 'a') + "\xc3\xa9.fsf";

TEST(ToolText, TextThatIsNotUtf8IsShownReplacedAndNeverSaved) {
    harness::TempDir dir;
    dir.write("pond.json", pond({}, false));
    dir.write("cut.json", pond({{"SurfaceFilename", kCutName}}));
#ifndef _WIN32
    const std::string folder = dir.file("\xff");
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(ONDARA_MODULE_PATH, folder + "/Ondara.p");
#endif
    const std::string refused = "ondara: cannot save out.json: the settings hold text that is not UTF-8; "
                                "nothing was written\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;   // part of standard output
        std::string err;   // the end of standard error
        std::string saved; // part of out.json; empty: nothing written
    };
    const std::vector<Case> cases = {
        {{"options", "pond.json", "--object", "Water", "--set", "Surface file name: =\xff.fsf", "--ok", "--save",
          "out.json"},
         2,
         "",
         refused,
         ""},
        {{"options", "cut.json", "--object", "Water", "--ok", "--save", "out.json"}, 2, "", refused, ""},
        {{"options", "cut.json", "--object", "Water", "--show", "--json", "--cancel"},
         0,
         "\"value\": \"" + std::string(38, 'a') + kReplacement + "\"",
         "",
         ""},
#ifndef _WIN32
        {{"--module", folder + "/Ondara.p", "info", "--json"}, 0, "/" + kReplacement + "/Ondara.p\",", "", ""},
#endif
        // UTF-8 that the module keeps whole is saved as it is.
        {{"options", "pond.json", "--object", "Water", "--set", "Surface file name: =\xc3\xa9.fsf", "--ok", "--save",
          "out.json"},
         0,
         "",
         "",
         "\"SurfaceFilename \xc3\xa9.fsf\""},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(dir.file("out.json"));
        const auto r = runTool(c.args, dir.path());
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args.back();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << what << "\n" << r.out;
        EXPECT_TRUE(r.err.size() >= c.err.size() &&
                    r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
            << what << "\n"
            << r.err;
        EXPECT_EQ(dir.exists("out.json"), !c.saved.empty()) << what;
        EXPECT_NE(dir.read("out.json").find(c.saved), std::string::npos) << what;
    }
}

#ifndef _WIN32
// Results that cannot be written are a failed write (2), not success; the
// same commands succeed when their output has room.
TEST(ToolText, StandardOutputThatCannotBeWrittenGivesTwo) {
    harness::TempDir dir;
    dir.write("pond.json", pond({}, false));
    dir.write("pre.json", pond({{"Flags", "2"}}));
    cache::SurfaceHeader header;
    header.gridX = header.gridZ = 4;
    unsigned char bytes[cache::kSurfaceHeaderBytes];
    cache::encodeSurfaceHeader(header, bytes);
    dir.write("a.fsf", std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    header.lastFrame = 5; // and no frame: incomplete
    cache::encodeSurfaceHeader(header, bytes);
    dir.write("b.fsf", std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    // With room, each says what it says with its status; without, 2, also
    // where the results were problems found (1).
    const struct {
        std::vector<std::string> args;
        int status;
    } commands[] = {
        {{"precalc", "pre.json", "--list-jobs"}, 0},
        {{"inspect", "a.fsf", "--json"}, 0},
        {{"inspect", "b.fsf"}, 1},
        {{"check", "pond.json", "--json"}, 0},
        {{"--version"}, 0},
    };
    for (const auto &[args, status] : commands) {
        const auto room = runTool(args, dir.path());
        EXPECT_EQ(room.status, status) << args[0] << "\n" << room.err;
        EXPECT_FALSE(room.out.empty()) << args[0];
        std::vector<std::string> full = {"-c", "exec \"$0\" \"$@\" >/dev/full", ONDARA_TOOL_PATH};
        full.insert(full.end(), args.begin(), args.end());
        const auto r = harness::runProgram("/bin/sh", full, dir.path());
        EXPECT_EQ(r.status, 2) << args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find("ondara: cannot write standard output: "), std::string::npos) << args[0] << "\n" << r.err;
    }
}
#endif

// `help CMD` with a CMD that does not exist says what `ondara CMD` says.
TEST(ToolText, HelpWithAnUnknownCommandNamesTheNearestOnes) {
    const std::vector<std::vector<std::string>> direct = {{"precalk"}, {"nosuchcommand"}, {"-C", "/", "vew"}};
    for (const auto &args : direct) {
        std::vector<std::string> help = args;
        help.insert(help.end() - 1, "help");
        const auto want = runTool(args);
        const auto got = runTool(help);
        EXPECT_EQ(got.status, 2) << args.back();
        EXPECT_EQ(got.status, want.status) << args.back();
        EXPECT_EQ(got.err, want.err) << args.back();
        EXPECT_EQ(got.out, "") << args.back();
        EXPECT_NE(got.err.find("unknown command '" + args.back() + "'"), std::string::npos) << got.err;
    }
}

} // namespace
