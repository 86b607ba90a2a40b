// `ondara inspect --json` and `ondara check --json` through the real tool:
// the document parses, says what the text form says, and exits as it does.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/numbers.h"
#include "support/harness.h"

namespace {

using harness::runTool;
using nlohmann::json;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string rather than an error, so a wrong path shows only in the caller's next assertion.
std::string readSource(const std::string &relative) {
    std::ifstream in(std::string(ONDARA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of the text form's frame table, split into words.
std::vector<std::vector<std::string>> tableRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    // Lines before the table's heading are passed over; text without a heading gives no rows at
    // all.
    bool inTable = false;
    while (std::getline(in, line)) {
        // rfind from position 0 can match only at the start of the line, so this tests for a
        // prefix.
        if (line.rfind("  frame ", 0) == 0) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        // Rows are indented, so the first empty or unindented line ends the table and what follows
        // it is never taken for a row.
        if (line.empty() || line[0] != ' ') break;
        std::istringstream words(line);
        std::vector<std::string> row;
        // Cells are split at blanks: a value printed with a blank inside would shift the columns
        // after it, which the tests catch by asserting the row's length.
        for (std::string w; words >> w;) row.push_back(w);
        rows.push_back(row);
    }
    return rows;
}

// A value of the document as the text form prints it (nine digits).
std::string nine(const json &v) { return v.is_null() ? "-" : host::formatGeneral(v.get<double>(), 9); }

// The buffer is cut back to what was really read, so a file shorter than n gives all its bytes and
// no zero padding, and a missing one gives an empty string.
std::string prefix(const std::string &path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), std::streamsize(n));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

} // namespace

// One precalculation writes both files. Each is then inspected in both forms, and the document's
// values are formatted the way the text prints them and compared frame by frame.
TEST(ToolJson, InspectSaysWhatTheTextSays) {
    harness::TempDir dir;
    dir.write("splash.json", readSource("examples/splash.json"));
    ASSERT_EQ(runTool({"precalc", "splash.json", "--object", "Pond", "-q"}, dir.path()).status, 0);

    for (const char *file : {"splash-pond.fsf", "splash-pond.vel"}) {
        const auto text = runTool({"inspect", file}, dir.path());
        const auto js = runTool({"inspect", file, "--json"}, dir.path());
        ASSERT_EQ(text.status, 0) << text.out;
        ASSERT_EQ(js.status, 0) << js.err;
        // Malformed output makes parse throw, which fails the test here.
        const json doc = json::parse(js.out);
        ASSERT_EQ(doc["files"].size(), 1u);
        const json &f = doc["files"][0];
        EXPECT_EQ(f["path"], file);
        EXPECT_EQ(f["status"], "sound");
        EXPECT_TRUE(contains(text.out, ", " + std::to_string(f["bytes"].get<std::uint64_t>()) + " bytes\n"));
        const bool surface = f["kind"] == "surface";
        // The last letter of the name picks the expected kind: 'f' of .fsf is a surface, 'l' of
        // .vel a velocity file.
        EXPECT_EQ(f["kind"], std::string(file).back() == 'f' ? "surface" : "velocity");
        EXPECT_TRUE(contains(text.out, "frames " + std::to_string(f["header"]["firstFrame"].get<int>()) + " to " +
                                           std::to_string(f["header"]["lastFrame"].get<int>())));
        const auto rows = tableRows(text.out);
        // Must stop the test on a mismatch, since the loop indexes both lists with the same k.
        ASSERT_EQ(rows.size(), f["frames"].size());
        // Keeps an empty table and an empty list from agreeing with each other and passing.
        ASSERT_GT(rows.size(), 10u);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const json &fr = f["frames"][k];
            SCOPED_TRACE(file + std::string(" frame ") + rows[k][0]);
            EXPECT_EQ(rows[k][0], std::to_string(fr["frame"].get<int>()));
            if (surface) {
                ASSERT_EQ(rows[k].size(), 5u);
                EXPECT_EQ(rows[k][1], std::to_string(fr["record"].get<std::uint64_t>()));
                // The document's number is rounded to the text's nine digits, not the reverse, as
                // the text has already lost the rest; null stands for the text's "-".
                EXPECT_EQ(rows[k][2], nine(fr["lowest"]));
                EXPECT_EQ(rows[k][3], nine(fr["highest"]));
                EXPECT_EQ(rows[k][4], fr["fnv1a64"]);
            } else {
                ASSERT_EQ(rows[k].size(), 4u);
                EXPECT_EQ(rows[k][1], std::to_string(fr["events"].get<std::uint64_t>()));
                EXPECT_EQ(rows[k][2], nine(fr["largestRiseRate"]));
                EXPECT_EQ(rows[k][3], fr["fnv1a64"]);
            }
            EXPECT_EQ(fr["fnv1a64"].get<std::string>().size(), 16u);
        }
    }

    // A copy cut short inside its fourth record: damaged and incomplete,
    // exit 1 in both forms; a missing file beside it makes it 2.
    dir.write("cut.fsf", prefix(dir.file("splash-pond.fsf"), 20 + 3 * 80004 + 100));
    const auto text = runTool({"inspect", "cut.fsf"}, dir.path());
    const auto js = runTool({"inspect", "--json", "cut.fsf"}, dir.path());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(js.status, 1);
    // Held by value: the parsed document is a temporary, and a reference into it would dangle
    // after this statement.
    const json cut = json::parse(js.out)["files"][0];
    EXPECT_EQ(cut["status"], "damaged");
    ASSERT_EQ(cut["damage"].size(), 1u);
    EXPECT_TRUE(contains(text.out, "damaged: " + cut["damage"][0].get<std::string>())) << text.out;
    // The header takes 20 bytes and three records of 80004 end at byte 240032. The cut at 240132
    // leaves 100 bytes of a fourth, which does not count. Frames start at 0, so the last one
    // present is 2.
    EXPECT_EQ(cut["incomplete"]["present"], 3);
    EXPECT_EQ(cut["incomplete"]["expected"], 150);
    EXPECT_EQ(cut["incomplete"]["lastPresentFrame"], 2);
    EXPECT_TRUE(contains(text.out, cut["incomplete"]["text"].get<std::string>())) << text.out;

    // The unreadable file decides the exit status, yet the sound one is still reported, and
    // entries keep the order of the arguments.
    const auto two = runTool({"inspect", "--json", "splash-pond.vel", "missing.fsf"}, dir.path());
    EXPECT_EQ(two.status, 2);
    const json both = json::parse(two.out)["files"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["status"], "sound");
    EXPECT_EQ(both[1]["status"], "unreadable");
    EXPECT_TRUE(contains(two.err, both[1]["error"].get<std::string>())) << two.err;
}

// The example is given one misspelt settings line on top of its own unstable step, so the object's
// warnings and the document's are both exercised.
TEST(ToolJson, CheckSaysWhatTheTextSays) {
    harness::TempDir dir;
    std::string pond = readSource("examples/pond200.json");
    // One settings line the module takes without a word, said on standard error.
    const std::string line = "\"Threshold 4.000000\"";
    // Needed before the replace, which throws when its position is npos.
    ASSERT_NE(pond.find(line), std::string::npos);
    pond.replace(pond.find(line), line.size(), "\"Treshold 4.000000\"");
    dir.write("pond200.json", pond);

    const auto text = runTool({"check", "pond200.json"}, dir.path());
    const auto js = runTool({"check", "pond200.json", "--json"}, dir.path());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(js.status, 1);
    const json doc = json::parse(js.out);
    EXPECT_EQ(doc["status"], "warnings");
    EXPECT_TRUE(contains(text.out, std::to_string(doc["warningCount"].get<int>()) + " warnings\n")) << text.out;
    ASSERT_EQ(doc["objects"].size(), 1u);
    const json &o = doc["objects"][0];
    EXPECT_EQ(o["name"], "Pond");
    EXPECT_EQ(o["precalculation"]["stepsPerFrame"], 10);
    EXPECT_EQ(o["precalculation"]["verdict"]["stable"], false);
    EXPECT_EQ(o["live"]["verdict"]["stable"], false);
    const int suggested = o["precalculation"]["suggestedStepsPerFrame"].get<int>();
    EXPECT_TRUE(contains(text.out, "stable from StepsPerFrame " + std::to_string(suggested))) << text.out;
    // This bound is printed with six digits, so the nine-digit helper would not match it.
    EXPECT_TRUE(contains(text.out, "up to " + host::formatGeneral(o["bound"]["maxStep"].get<double>(), 6) + " s"));
    EXPECT_TRUE(contains(text.out,
                         "surface file pond200.fsf: " + std::to_string(o["surfaceFile"]["records"].get<int>()) +
                             " records, " + std::to_string(o["surfaceFile"]["bytes"].get<std::uint64_t>()) + " bytes"))
        << text.out;
    // A 20-byte header, then 60 records of a 4-byte number and an 8-byte value for each of 200 x
    // 200 points: 20 + 60 * 320004 = 19200260.
    EXPECT_EQ(o["surfaceFile"]["bytes"], 20 + 60 * (4 + 8 * 200 * 200));
    EXPECT_EQ(o["effectors"]["matches"], 1);
    // 60 frames of 10 steps each.
    EXPECT_EQ(o["estimates"]["precalculation"]["steps"], 600);
    // The object's own warnings are looked for on standard output, while the settings warning
    // below goes to standard error behind the file and item names.
    for (const auto &w : o["warnings"]) EXPECT_TRUE(contains(text.out, "warning: " + w.get<std::string>())) << w;
    for (const auto &l : o["text"]) EXPECT_TRUE(contains(text.out, "  " + l.get<std::string>() + "\n")) << l;
    ASSERT_EQ(doc["warnings"].size(), 1u);
    EXPECT_EQ(doc["warnings"][0]["item"], "Pond");
    EXPECT_TRUE(contains(text.err, "pond200.json: Pond: " + doc["warnings"][0]["text"].get<std::string>())) << text.err;
    // The count covers both lists; a warning put in neither or in both would break the sum.
    EXPECT_EQ(o["warnings"].size() + doc["warnings"].size(), std::size_t(doc["warningCount"].get<int>()));

    // Sound: exit 0 in both forms; bad usage: 2 in both.
    dir.write("pond.json", readSource("examples/pond.json"));
    EXPECT_EQ(runTool({"check", "pond.json"}, dir.path()).status, 0);
    const auto sound = runTool({"check", "pond.json", "--json"}, dir.path());
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_EQ(json::parse(sound.out)["status"], "sound");
    // A name that matches no object counts as bad usage, so it gives 2 and not the 1 of a scene
    // with warnings.
    EXPECT_EQ(runTool({"check", "pond.json", "--json", "--object", "Nothing"}, dir.path()).status, 2);
}
