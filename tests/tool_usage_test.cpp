// What the tool says about its own command line: the nearest valid names for
// a mistyped command or option, `help CMD`, the example line of every
// command's help, `--version`.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tool/usage.h"

#include <nlohmann/json.hpp>

namespace {

using harness::runTool;

// Runs the real tool with mistyped, help and version command lines and compares its status and
// text, and calls the name-matching functions directly for their edge cases. Expected text comes
// from a second source where there is one: another spelling of the same request, the build file's
// version, or the plain form of `info` against its JSON. The help test loops over this list, so a
// new command is covered only once it is added here.
const char *const kCommands[] = {"info", "run", "precalc", "options", "demo", "inspect", "diff", "view", "check"};

TEST(ToolUsage, MistypedNamesGetTheNearestValidOnesAndTwo) {
    // `message` need only occur somewhere in standard error. Entries that end in a newline also
    // prove that no suggestion follows.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // No scene is written for these, so the refusal must come from the command line alone. `-C`
    // takes "/" as its value, which leaves "vew" as the command, and "--frams=1:2" is reported
    // without its value. An option before the command is named without "for".
    const Case cases[] = {
        {{"precalk", "scene.json"}, "ondara: unknown command 'precalk' (did you mean 'precalc'?)"},
        {{"nosuchcommand"}, "ondara: unknown command 'nosuchcommand'; `ondara --help` lists them\n"},
        {{"-C", "/", "vew"}, "unknown command 'vew' (did you mean 'view'?)"},
        {{"run", "scene.json", "--frame", "1:2"}, "unknown option '--frame' for run (did you mean '--frames'?)"},
        {{"run", "scene.json", "--frams=1:2"}, "unknown option '--frams' for run (did you mean '--frames'?)"},
        {{"--quiett", "info"}, "unknown option '--quiett' (did you mean '--quiet'?)"},
        {{"precalc", "s.json", "--objct", "W"}, "unknown option '--objct' for precalc (did you mean '--object'?)"},
        {{"check", "s.json", "--xyzzy"}, "unknown option '--xyzzy' for check\n"},
    };
    for (const auto &c : cases) {
        const auto r = runTool(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << "\n" << r.err;
    }
    // An exact match comes back alone, without similar names. The suggestion text brings its own
    // leading space, so it can be appended as it is, and is empty when no name is near.
    EXPECT_EQ(usage::nearest("--force", {"--frames", "--force", "--out"}), std::vector<std::string>{"--force"});
    EXPECT_EQ(usage::didYouMean("--ou", {"--out", "--png"}), " (did you mean '--out'?)");
    EXPECT_EQ(usage::didYouMean("zzzzzz", {"run", "info"}), "");
}

TEST(ToolUsage, HelpOfEveryCommandEqualsHelpCmdAndEndsWithAnExample) {
    for (const char *c : kCommands) {
        const auto direct = runTool({c, "--help"});
        const auto help = runTool({"help", c});
        EXPECT_EQ(direct.status, 0) << c;
        EXPECT_EQ(help.status, 0) << c;
        EXPECT_EQ(help.out, direct.out) << c;
        // The example must start a line of its own and use the very command asked about.
        EXPECT_NE(direct.out.find(std::string("\nExample: ondara ") + c), std::string::npos) << direct.out;
    }
    const auto top = runTool({"help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.out, runTool({"--help"}).out);
}

TEST(ToolUsage, VersionNamesTheToolTheModuleAndItsDescriptor) {
    // The version is read from the build file, so raising it there needs no change here. The
    // search relies on the exact spacing of the project line.
    std::ifstream cmake(std::string(ONDARA_SOURCE_DIR) + "/CMakeLists.txt");
    std::stringstream text;
    text << cmake.rdbuf();
    const std::string s = text.str();
    const auto at = s.find("project(Ondara VERSION ");
    ASSERT_NE(at, std::string::npos);
    const auto from = at + std::string("project(Ondara VERSION ").size();
    // The version ends at the first space or closing bracket: "1.2.3 LANGUAGES" would give
    // "1.2.3".
    const std::string version = s.substr(from, s.find_first_of(" )", from) - from);

    const auto r = runTool({"--module", ONDARA_MODULE_PATH, "--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ondara " + version + "\nmodule: " + ONDARA_MODULE_PATH + " (descriptor version 2)\n");
    // A module that cannot be loaded gives status 2 and an error with its path, yet the tool's own
    // version is still printed.
    const auto missing = runTool({"--module", "/nonexistent/Ondara.p", "--version"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "ondara " + version + "\n");
    EXPECT_NE(missing.err.find("/nonexistent/Ondara.p"), std::string::npos);
}

} // namespace

namespace {

// Rebuilds the plain text from the JSON, so a server missing from one form, or listed in another
// order, makes the comparison fail. The count then rules out two outputs that agree but lack
// servers.
TEST(ToolInfoJson, TheSameFactsAsTheText) {
    const auto text = harness::runTool({"--module", ONDARA_MODULE_PATH, "info"});
    const auto r = harness::runTool({"--module", ONDARA_MODULE_PATH, "info", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("module"), ONDARA_MODULE_PATH);
    EXPECT_EQ(doc.at("descriptorVersion"), 2);
    std::string lines = "module: " + doc["module"].get<std::string>() + "\n";
    for (const auto &s : doc.at("servers"))
        lines += s.at("class").get<std::string>() + " " + s.at("name").get<std::string>() + "\n";
    EXPECT_EQ(lines, text.out);
    EXPECT_EQ(doc["servers"].size(), 4u);
}

} // namespace
