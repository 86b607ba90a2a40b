// `ondara inspect FILE... [--json]`: describes surface and velocity files
// (header, records or events, per frame the height range or the event count
// and the largest rise rate, and a checksum of the frame's bytes), so that a
// render node can check its cache before a night of rendering. Damage is
// described, and makes the exit status 1, as does a surface file with fewer
// frames than its header's range (a run that stopped, a copy cut short).
// --json prints one document, {"files": [...]}, with the keys README.md
// lists; a file that cannot be opened is an entry with "error" (exit 2).
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tool/cachefile.h"
#include "tool/commands.h"

namespace {

using nlohmann::json;

// A height or rate; null when no value of the frame is a number. nlohmann
// writes finite doubles with its own integer-only shortest digits (no
// printf), so both builds give the same bytes, and anything else as null.
json value(double v, bool any) { return any && std::isfinite(v) ? json(v) : json(nullptr); }

std::string hex16(std::uint64_t v) {
    char text[17];
    static const char digits[] = "0123456789abcdef";
    for (int k = 15; k >= 0; --k, v >>= 4) text[k] = digits[v & 15];
    text[16] = '\0';
    return text;
}

const char *kindKey(cachefile::Kind k) {
    return k == cachefile::Kind::Surface ? "surface" : k == cachefile::Kind::Velocity ? "velocity" : "unknown";
}

json describeJson(const cachefile::Description &d) {
    json doc = {{"path", d.path}, {"kind", kindKey(d.kind)}, {"bytes", d.size}};
    doc["version"] = d.size >= 4 ? json(d.version) : json(nullptr);
    doc["headerRead"] = d.headerRead;
    json frames = json::array();
    if (d.headerRead && d.kind == cachefile::Kind::Surface) {
        const auto &s = d.surface;
        doc["header"] = {
            {"gridX", s.gridX}, {"gridZ", s.gridZ}, {"firstFrame", s.firstFrame}, {"lastFrame", s.lastFrame}};
        doc["recordBytes"] = d.recordBytes;
        doc["records"] = d.records;
        for (const auto &f : d.frames) {
            const bool any = f.low <= f.high;
            frames.push_back({{"frame", f.frame},
                              {"record", f.first},
                              {"lowest", value(f.low, any)},
                              {"highest", value(f.high, any)},
                              {"nonNumbers", f.nonNumbers},
                              {"fnv1a64", hex16(f.checksum)}});
        }
    } else if (d.headerRead && d.kind == cachefile::Kind::Velocity) {
        const auto &v = d.velocity;
        doc["header"] = {{"cellDX", value(v.cellDX, true)},
                         {"cellDZ", value(v.cellDZ, true)},
                         {"firstFrame", v.firstFrame},
                         {"lastFrame", v.lastFrame}};
        doc["eventBytes"] = d.recordBytes;
        doc["events"] = d.records;
        for (const auto &f : d.frames)
            frames.push_back({{"frame", f.frame},
                              {"firstEvent", f.first},
                              {"events", f.count},
                              {"largestRiseRate", value(f.high, f.high > -INFINITY)},
                              {"nonNumbers", f.nonNumbers},
                              {"fnv1a64", hex16(f.checksum)}});
    } else {
        doc["header"] = nullptr;
    }
    doc["frames"] = frames;
    doc["notes"] = d.notes;
    doc["damage"] = d.damage;
    if (d.incomplete()) {
        doc["incomplete"] = {{"present", d.records},
                             {"expected", d.expectedRecords()},
                             {"lastPresentFrame", d.frames.empty() ? json(nullptr) : json(d.frames.back().frame)},
                             {"text", cachefile::incompleteText(d)}};
    } else {
        doc["incomplete"] = nullptr;
    }
    doc["status"] = d.damaged() ? "damaged" : d.incomplete() ? "incomplete" : "sound";
    return doc;
}

} // namespace

CommandRun setupInspect(CLI::App &command) {
    auto files = std::make_shared<std::vector<std::string>>();
    auto asJson = std::make_shared<bool>(false);
    command.add_option("FILE", *files, "Surface (.fsf) or velocity (.vel) file")->required();
    command.add_flag("--json", *asJson, "As one JSON document");
    return [files, asJson](Tool &tool) {
        int status = 0;
        json all = json::array();
        for (std::size_t k = 0; k < files->size(); ++k) {
            cachefile::Description d;
            std::string error;
            if (!cachefile::describe((*files)[k], d, error)) {
                tool.usage(error);
                status = 2;
                if (*asJson) all.push_back({{"path", (*files)[k]}, {"error", error}, {"status", "unreadable"}});
                continue;
            }
            if (*asJson) {
                all.push_back(describeJson(d));
            } else {
                if (k > 0) std::printf("\n");
                cachefile::printDescription(stdout, d);
            }
            if ((d.damaged() || d.incomplete()) && status == 0) status = 1;
        }
        if (*asJson)
            std::printf("%s\n", json{{"files", all}}.dump(2, ' ', false, json::error_handler_t::replace).c_str());
        std::fflush(stdout);
        return status;
    };
}
