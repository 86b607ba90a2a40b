// `ondara options --show [--json]` and the labels a user may type: without
// the trailing colon, in any case, by the number --show prints; a label that
// names none or several lists what it could have meant.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "host/scene_file.h"
#include "tests/support/harness.h"

namespace {

using harness::runTool;

// The displacement names no settings here, so values such as Maximum X 3 and the count 4 at @6
// match the item's own grid: max 3, four points a side.
const char *const kPond = R"({"frames": [0, 3], "items": [
    {"name": "Water", "points": {"grid": {"min": [0, 0], "max": [3, 3], "count": [4, 4]}},
     "displacement": {"server": "WK_Ondara"}}]})";

// Parses a saved scene through the host's own reader and returns the first settings line for the
// key. Failures come back as text rather than as a crash, so the caller's EXPECT_EQ prints why the
// line was not found.
std::string settingLine(const std::string &json, const std::string &key) {
    host::Scene s;
    std::string error;
    if (!host::parseScene(json, "saved.json", s, error)) return "unreadable: " + error;
    const host::Item *it = s.find("Water");
    if (!it || !it->displacement || !it->displacement->settings) return "no settings";
    // The space after the key makes it match as a whole word: "Edge" would not pick up a line that
    // starts with "EdgeDamping".
    for (const auto &l : *it->displacement->settings)
        if (l.rfind(key + " ", 0) == 0) return l;
    return "no line " + key;
}

TEST(ToolOptionsShow, ListsTheControlsInOrderAsTextAndJson) {
    harness::TempDir dir;
    dir.write("pond.json", kPond);
    auto r = runTool({"options", "pond.json", "--object", "Water", "--show"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err; // --show alone cancels
    // Searching at position 0 only means nothing may be printed ahead of the first panel's title.
    EXPECT_EQ(r.out.rfind("[Fluid Parameters]\n  @1 float \"Minimum X: \" 0\n  @2 float \"Maximum X: \" 3\n", 0), 0u)
        << r.out;
    // The newlines on both sides make each match a complete line, so a longer value or trailing
    // text would fail. Control @6 has an empty label, which leaves its number to tell it apart.
    for (const char *line :
         {"\n  @6 integer \"\" 4\n", "\n  @7 button \"Auto Configuration\"\n", "\n  @9 float \"Wave Scale: \" 1\n",
          "\n  @11 text \"Effector Object(s) Prefix: \" FluidNull\n",
          "\n  @19 checkbox \"Precalculate Surface\" [ ]\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // A nested panel shows when it opens; its edits and the outer one's are kept.
    r = runTool({"options", "pond.json", "--object", "Water", "--show", "--json", "--press", "advanced parameters",
                 "--ok", "--ok"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing throws on stray text, so standard output must hold the JSON document alone.
    const auto doc = nlohmann::json::parse(r.out);
    // Stops the test before the fixed indexes below, since reading past the end of a const JSON
    // array is undefined.
    ASSERT_EQ(doc.at("panels").size(), 2u) << r.out;
    EXPECT_EQ(doc["panels"][0]["title"], "Fluid Parameters");
    EXPECT_EQ(doc["panels"][1]["title"], "Advanced Fluid Parameters");
    const auto &controls = doc["panels"][0]["controls"];
    // Numbers start at 1 and follow the panel's order: controls[0] is @1, controls[8] is @9.
    for (std::size_t k = 0; k < controls.size(); ++k) {
        EXPECT_EQ(controls[k]["number"], int(k + 1));
        EXPECT_EQ(controls[k]["name"], "@" + std::to_string(k + 1));
    }
    // The whole object is compared, so a missing or additional key fails too. The value is the
    // string "1", not a number.
    EXPECT_EQ(controls[8], nlohmann::json({{"number", 9},
                                           {"name", "@9"},
                                           {"kind", "float"},
                                           {"type", "FloatControl"},
                                           {"label", "Wave Scale: "},
                                           {"value", "1"}}));
    EXPECT_TRUE(controls[6]["value"].is_null()); // a button
    // Without --show, --json is refused with status 2, even when --ok is given.
    EXPECT_EQ(runTool({"options", "pond.json", "--object", "Water", "--json", "--ok"}, dir.path()).status, 2);
}

TEST(ToolOptionsShow, LabelsMatchWithoutColonInAnyCaseOrByNumber) {
    harness::TempDir dir;
    dir.write("pond.json", kPond);
    // Order matters: the edits before --press go to the outer panel, "steps per frame" to the
    // nested one. The first --ok closes the nested panel and the second the outer one.
    auto r = runTool({"options",  "pond.json",
                      "--object", "Water",
                      "--set",    "wave scale=2",
                      "--set",    "MINIMUM X:=1.5",
                      "--set",    "maximum x  =4",
                      "--set",    "@10=7",
                      "--set",    "effector object(s) prefix=Duck",
                      "--press",  "ADVANCED PARAMETERS",
                      "--set",    "steps per frame=3",
                      "--ok",     "--ok",
                      "--save",   "s.json"},
                     dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = dir.read("s.json");
    // Floats are saved with six decimals, so the typed 2 reads back as 2.000000, while the integer
    // StepsPerFrame stays 3.
    EXPECT_EQ(settingLine(saved, "WaveScale"), "WaveScale 2.000000");
    EXPECT_EQ(settingLine(saved, "MinX"), "MinX 1.500000");
    EXPECT_EQ(settingLine(saved, "MaxX"), "MaxX 4.000000");
    EXPECT_EQ(settingLine(saved, "Threshold"), "Threshold 7.000000");
    EXPECT_EQ(settingLine(saved, "Prefix"), "Prefix Duck");
    EXPECT_EQ(settingLine(saved, "StepsPerFrame"), "StepsPerFrame 3");

    // Each case holds a flag and then its text; the loop prints actions[1] on failure, so two
    // entries are required.
    struct Case {
        std::vector<std::string> actions;
        const char *message;
    };
    // "minimum" fits two labels and is refused instead of taking the first. "wave scal" has one
    // candidate yet is still only a suggestion. Text that resembles no label gets the list of
    // labels.
    const Case cases[] = {
        {{"--set", "minimum=1"}, "did you mean @1 \"Minimum X: \", @3 \"Minimum Z: \"?"},
        {{"--set", "wave scal=2"}, "did you mean @9 \"Wave Scale: \"?"},
        {{"--press", "auto configuratio"},
         "has no single control labelled \"auto configuratio\"; did you mean @7 \"Auto Configuration\"?"},
        {{"--set", "zzzzzzzzzz=1"}, "its labels: \"Minimum X: \""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"options", "pond.json", "--object", "Water"};
        args.insert(args.end(), c.actions.begin(), c.actions.end());
        // Even with --ok at the end, the unmatched label must make the command fail.
        args.push_back("--ok");
        r = runTool(args, dir.path());
        EXPECT_EQ(r.status, 2) << c.actions[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.actions[1] << "\n" << r.err;
    }
}

} // namespace
