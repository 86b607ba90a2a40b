/*
 * Compares a block of settings lines with the fields the module would read from it and turns each
 * mismatch into a Problem with a 1-based line number, or 0 when it concerns the block as a whole.
 * check() looks at line lengths and the version line, picks the fields that version has, then
 * walks lines and fields side by side and hands values to checkValue(), which uses the plugin's
 * line scans to tell what would be read. nearestKey() supplies the suggestions for mistyped keys.
 * warnScene() applies check() to a scene's items and passes the results to the warnings. The
 * settings themselves are left unchanged.
 */
#include "tool/settings_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/numbers.h"
#include "host/words.h"
#include "plugin/settings/fields.h"
#include "plugin/settings/line_protocol.h"
#include "tool/warnings.h"

namespace settings_check {

namespace {

constexpr const char *kFluid = "WK_Ondara";

// Spelled out, the test depends on neither the locale nor the sign of char, as isspace would.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// First word and what follows the blanks after it, as the module's scans
// split a line.
void split(const std::string &line, std::string &key, std::string &value) {
    // "  GridX  40 " gives the key "GridX" and the value "40". Blanks inside the value stay, for
    // checkValue to find; a blank line gives two empty strings.
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    const std::size_t k = i;
    while (i < line.size() && !blank(line[i])) ++i;
    key = line.substr(k, i - k);
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t e = line.size();
    while (e > i && blank(line[e - 1])) --e;
    value = line.substr(i, e - i);
}

// Keys are compared without regard to case: "gridx" is GridX mistyped.
std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// "gridx" is at distance 0 from GridX, so it gets that suggestion although the exact comparison in
// check() rejects it.
std::size_t distance(const std::string &a, const std::string &b) { return host::editDistance(lower(a), lower(b)); }

// Any server but kFluid gets the splash table, so callers have to filter out other servers first,
// as warnScene() does.
const SettingsField *fieldsOf(const std::string &server, int &count) {
    if (server == kFluid) {
        count = kFluidFieldCount;
        return kFluidFields;
    }
    count = kSplashFieldCount;
    return kSplashFields;
}

// Searches the server's whole table, including fields too new for the block's version, and needs
// an exact match in case. Null means the key is unknown to every version in the table.
const SettingsField *findKey(const std::string &server, const std::string &key) {
    int n = 0;
    const SettingsField *fields = fieldsOf(server, n);
    for (int i = 0; i < n; ++i)
        if (key == fields[i].key) return &fields[i];
    return nullptr;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// The value's problems for its field: not of its kind, or one the module
// cannot work with.
void checkValue(const std::string &server, const SettingsField &f, const std::string &line, const std::string &value,
                int number, std::vector<Problem> &out) {
    // The scans below take the whole line, key included, while value is only its trimmed rest, so
    // line and value must come from the same split().
    auto say = [&](const std::string &t) { out.push_back({number, std::string(f.key) + " " + t}); };
    if (value.empty()) {
        say("has no value: the field keeps its default");
        return;
    }
    if (f.kind == FieldKind::Text) {
        // The value was trimmed, so a word that ends before the value does means a blank inside:
        // "a b" is read as "a". Length is looked at only for a value without blanks.
        std::size_t word = 0;
        while (word < value.size() && !blank(value[word])) ++word;
        if (word < value.size())
            say(quoted(value) + " holds blanks: the module reads only " + quoted(value.substr(0, word)));
        else if (value.size() > std::size_t(kTextField - 1))
            say(quoted(value) + " is longer than " + std::to_string(kTextField - 1) + " characters: the module keeps " +
                quoted(value.substr(0, std::size_t(kTextField - 1))));
        return;
    }
    if (f.kind == FieldKind::Integer) {
        int v = 0;
        // A sign is skipped, and a sign alone leaves digits false because nothing follows it.
        std::size_t i = (value[0] == '+' || value[0] == '-') ? 1 : 0;
        bool digits = i < value.size();
        for (std::size_t k = i; k < value.size(); ++k) digits = digits && value[k] >= '0' && value[k] <= '9';
        // Two tests are needed: the scan tells whether the module gets any number at all, digits
        // whether the whole value was one. A value such as 12.5 fails the second, and the message
        // then shows what the scan took from it.
        if (!lines::scanInt(line.c_str(), &v)) {
            say(quoted(value) + " is not a whole number: the field keeps its default");
            return;
        }
        if (!digits) {
            say(quoted(value) + " is not a whole number: the module reads " + std::to_string(v));
            return;
        }
        // Beyond the int range the module holds the value at its end.
        const std::string key = f.key;
        if (server == kFluid) {
            if ((key == "GridX" || key == "GridZ") && v < 2)
                say(std::to_string(v) +
                    " is below 2: the module gives the grid no buffers and the surface never moves");
            else if (key == "StepsPerFrame" && v < 0)
                say(std::to_string(v) + " is below 0: no step is taken and the surface never moves");
            else if (key == "Flags" && (v < 0 || v > 7))
                say(std::to_string(v) + " is outside 0 to 7 (bits 0, 1 and 2)");
        } else if ((key == "Particles" || key == "PerPoint") && v < 0) {
            say(std::to_string(v) + " is below 0");
        }
        return;
    }
    double d = 0.0;
    // The strict parse must take the whole value. Only when it fails is the scan asked, to tell a
    // value read in part from one that leaves the default.
    if (!host::parseWholeDouble(value, d)) {
        double read = 0.0;
        if (lines::scanDouble(line.c_str(), &read))
            say(quoted(value) + " is not a number: the module reads " + host::formatGeneral(read, 17));
        else
            say(quoted(value) + " is not a number: the field keeps its default");
        return;
    }
    // Infinities and NaN stop here, so the MaxStep test below compares finite numbers only.
    if (!std::isfinite(d)) {
        say(quoted(value) + " is not a finite number");
        return;
    }
    if (server == kFluid && std::strcmp(f.key, "MaxStep") == 0 && !(d > 0.0))
        say(value + " is not above 0: live frames take no steps");
}

} // namespace

// Returns an empty string when nothing is near enough. The limit grows with the key: GridX, with 5
// letters, allows one wrong letter, and StepsPerFrame, with 13, allows four.
std::string nearestKey(const std::string &server, const std::string &word) {
    int n = 0;
    const SettingsField *fields = fieldsOf(server, n);
    std::string best;
    std::size_t bestDistance = SIZE_MAX;
    for (int i = 0; i < n; ++i) {
        const std::size_t d = distance(word, fields[i].key);
        // Strictly less, so on a tie the earlier field of the table is kept.
        if (d < bestDistance) {
            bestDistance = d;
            best = fields[i].key;
        }
    }
    if (distance(word, "Version") < bestDistance) return "Version";
    // A third of the key may be wrong, at least one letter.
    return bestDistance <= std::max<std::size_t>(1, best.size() / 3) ? best : std::string();
}

std::vector<Problem> check(const std::string &server, const std::vector<std::string> &lines) {
    std::vector<Problem> out;
    // This has to come before anything reads lines[0].
    if (lines.empty()) {
        out.push_back({0, "the settings hold no lines: the module keeps its defaults"});
        return out;
    }
    // Lengths are checked ahead of the returns below, so an overlong line is reported even when
    // the block is refused.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > std::size_t(lines::kLineSize - 1))
            out.push_back({int(i + 1), "longer than " + std::to_string(lines::kLineSize - 1) +
                                           " characters: the module reads only the first " +
                                           std::to_string(lines::kLineSize - 1)});

    std::string key, value;
    split(lines[0], key, value);
    int version = 0;
    // A wrong key here is reported but does not end the check: the number is still scanned from
    // the line, and the walk goes on with that version.
    if (key != "Version") {
        const std::string near = nearestKey(server, key);
        out.push_back({1, quoted(key) + " where the version line belongs" +
                              (near == "Version" ? " (Version?)" : std::string(" (\"Version N\")"))});
    }
    if (!lines::scanInt(lines[0].c_str(), &version)) {
        out.push_back({1, "the version line holds no number: the module refuses the block"});
        return out;
    }
    const bool fluid = server == kFluid;
    // Both functions answer 0 for a version older than the oldest block they know.
    const int blockLines = fluid ? fluidBlockLines(version) : splashBlockLines(version);
    if (blockLines == 0) {
        out.push_back({1, "version " + std::to_string(version) + " is older than " +
                              std::to_string(fluid ? kOldestFluidBlock : kOldestSplashBlock) +
                              ": the module refuses the block and keeps its defaults"});
        return out;
    }

    // The fields the module reads, in its order.
    int n = 0;
    const SettingsField *all = fieldsOf(server, n);
    // With fields introduced in versions 1, 1 and 3, a version 2 block expects the first two. The
    // version line comes first, so expected[i] belongs to lines[i + 1].
    std::vector<const SettingsField *> expected;
    for (int i = 0; i < n; ++i)
        if (version >= all[i].sinceVersion) expected.push_back(&all[i]);

    // Walk the lines against the fields. The module goes by position; the
    // walk goes by key so that one missing or extra line is named as such,
    // not as every line after it.
    std::size_t line = 1, field = 0;
    // Each turn either moves line forward or breaks, so the loop ends. field stands still on an
    // extra line and jumps ahead over missing ones.
    while (line < lines.size() || field < expected.size()) {
        // The lines have run out: the remaining fields share one report, with line number 0 since
        // there is no line to point at.
        if (line >= lines.size()) {
            std::string names;
            for (std::size_t k = field; k < expected.size(); ++k)
                names += (names.empty() ? "" : ", ") + std::string(expected[k]->key);
            out.push_back({0, "missing line" + std::string(expected.size() - field > 1 ? "s" : "") + " for " + names +
                                  ": a version " + std::to_string(version) + " block has " +
                                  std::to_string(blockLines) + " lines, this one " + std::to_string(lines.size())});
            break;
        }
        split(lines[line], key, value);
        const int number = int(line + 1);
        if (field >= expected.size()) {
            out.push_back({number, "extra line " + quoted(lines[line]) + ": a version " + std::to_string(version) +
                                       " block has " + std::to_string(blockLines) +
                                       " lines; the module does not read it"});
            ++line;
            continue;
        }
        const SettingsField &want = *expected[field];
        if (key == want.key) {
            checkValue(server, want, lines[line], value, number, out);
            ++line;
            ++field;
            continue;
        }
        // A key that belongs further on: the lines between are missing.
        std::size_t later = field + 1;
        while (later < expected.size() && key != expected[later]->key) ++later;
        // With A, B and C expected and a line C where A belongs, later is 2: A and B are named as
        // missing and the walk resumes after C. The value is checked against its own key's field,
        // so the gap does not bring on a second, misleading complaint.
        if (later < expected.size()) {
            std::string names;
            for (std::size_t k = field; k < later; ++k)
                names += (names.empty() ? "" : ", ") + std::string(expected[k]->key);
            out.push_back({number, key + " where " + want.key + " belongs: missing line" +
                                       (later - field > 1 ? "s" : "") + " for " + names +
                                       " (the module reads by position, so " + key + "'s value goes to " + want.key +
                                       ")"});
            checkValue(server, *expected[later], lines[line], value, number, out);
            field = later + 1;
            ++line;
            continue;
        }
        // A key met already, or that the next line's key belongs here: an
        // extra line.
        std::string nextKey, nextValue;
        // On the last line nextKey stays empty, so the line is not taken for an extra one by the
        // test below.
        if (line + 1 < lines.size()) split(lines[line + 1], nextKey, nextValue);
        const SettingsField *known = findKey(server, key);
        // Only line moves on, so the next turn finds the wanted key in its place and the walk is
        // in step again.
        if (nextKey == want.key) {
            out.push_back({number, "extra line " + quoted(lines[line]) + " before " + want.key +
                                       " (the module reads by position, so its value goes to " + want.key + ")"});
            ++line;
            continue;
        }
        // What is left is a line standing in place of the wanted one: a known key out of order or
        // too new for this version, or an unknown key.
        if (known) {
            out.push_back(
                {number, key + " where " + want.key + " belongs: the module reads its value into " + want.key});
        } else {
            const std::string near = nearestKey(server, key);
            out.push_back({number, "unknown key " + quoted(key) +
                                       (near.empty() ? std::string() : " (did you mean " + near + "?)") + " where " +
                                       want.key + " belongs; the module reads the value into " + want.key});
        }
        // Checked against the wanted field, not the key's own, because that is where the module
        // puts the value. Both counters then advance, as for a match.
        checkValue(server, want, lines[line], value, number, out);
        ++line;
        ++field;
    }

    if (fluid) {
        // Values that make sense alone but not together.
        int gx = 0, gz = 0;
        bool haveX = false, haveZ = false;
        int gxLine = 0;
        // Unlike the walk above, this goes by position, as the module does, so it sees the values
        // that really end up in GridX and GridZ. The second bound keeps expected[i - 1] in range
        // when there are extra lines.
        for (std::size_t i = 1; i < lines.size() && i < expected.size() + 1; ++i) {
            const SettingsField *f = expected[i - 1];
            if (std::strcmp(f->key, "GridX") == 0) {
                haveX = lines::scanInt(lines[i].c_str(), &gx);
                gxLine = int(i + 1);
            }
            if (std::strcmp(f->key, "GridZ") == 0) haveZ = lines::scanInt(lines[i].c_str(), &gz);
        }
        // Adding 1LL widens before the sum, so a count at INT_MAX does not overflow; the largest
        // product is 2^62, which still fits 64 bits. Counts below 2 are left to checkValue().
        if (haveX && haveZ && gx >= 2 && gz >= 2 && std::int64_t(gx + 1LL) * std::int64_t(gz + 1LL) > kMaxNodes)
            out.push_back({gxLine, "GridX " + std::to_string(gx) + " x GridZ " + std::to_string(gz) +
                                       " is too large: the module gives at most " + std::to_string(kMaxNodes) +
                                       " nodes ((GridX + 1) x (GridZ + 1)) buffers, so the surface never moves"});
    }
    // Problems of the whole block, numbered 0, go to the end: 3, 0, 1 becomes 1, 3, 0. The sort is
    // stable, so several problems on one line keep the order they were found in.
    std::stable_sort(out.begin(), out.end(), [](const Problem &a, const Problem &b) {
        return (a.line == 0 ? INT32_MAX : a.line) < (b.line == 0 ? INT32_MAX : b.line);
    });
    return out;
}

// An empty only takes every item. The result is the number of problems handed to the warnings, 0
// also when no item had settings to check.
int warnScene(const host::Scene &scene, const std::string &scenePath, const std::string &only) {
    int n = 0;
    for (const host::Item &item : scene.items) {
        if (!item.displacement || !item.displacement->settings) continue;
        if (!only.empty() && item.name != only) continue;
        const std::string &server = item.displacement->server;
        // check() would measure any other server against the splash fields and report nonsense, so
        // such items are passed over.
        if (server != kFluid && server != "WK_Brisel") continue;
        for (const Problem &p : check(server, *item.displacement->settings)) {
            warnings::say(scenePath, item.name,
                          (p.line > 0 ? "settings line " + std::to_string(p.line) + ": " : std::string("settings: ")) +
                              p.text);
            ++n;
        }
    }
    return n;
}

} // namespace settings_check
