// `ondara check SCENE [--object NAME]`: for each fluid object, whether its
// solver steps are stable (live and precalculated), what would make them
// so, how big the precalculation's files get, how many effectors the prefix
// finds, whether the grid fits the object's points, what is wrong in the
// settings lines, playback files and shared files. Exit status 0 when
// all is sound, 1 with warnings, 2 for a bad command line or scene.
// --json prints the same facts as one document (keys in README.md); the
// warnings said on standard error are in it as well.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tool/commands.h"
#include "tool/estimate.h"
#include "tool/preflight.h"
#include "tool/settings_check.h"
#include "tool/stability/scene.h"
#include "tool/warnings.h"

namespace {

// Filled by the command line parser and read later by the run. An empty `object` stands for every
// fluid object in the scene.
struct CheckOptions {
    std::string scene;
    std::string object;
    bool json = false;
};

// Compared with an item's displacement server to decide whether the item is a fluid object; the
// messages to the user print it too.
constexpr const char *kFluid = "WK_Ondara";

using nlohmann::json;

// nlohmann writes finite doubles with its own integer-only shortest digits
// (no printf), the same bytes on both builds; anything else is null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
// For suggestions that may not exist: an empty optional becomes null, so a reader can tell "no
// suggestion" from a suggested 0.
template <class T> json maybe(const std::optional<T> &v) { return v ? json(*v) : json(nullptr); }

// Null when the bound could not be analysed or there is no positive step to judge. The test is
// written as !(dt > 0) rather than dt <= 0, so a NaN step gives null as well.
json verdictJson(const stability::Bound &b, const stability::Verdict &v) {
    if (!b.analysable || !(v.dt > 0.0)) return nullptr;
    // The ratio is infinite when no step is stable: null then.
    return {{"ratio", number(v.ratio)}, {"stable", v.stable}, {"growthPerStep", number(v.growth)}};
}

// The seconds are null unless the solver was really timed and there is at least one step, so a 0
// is not mistaken for a measurement. The text is there in either case.
json workJson(const estimate::Work &w, const estimate::Timing &t) {
    return {{"steps", w.steps},
            {"nodes", w.nodes},
            {"seconds", t.timed && w.steps > 0 ? number(w.seconds) : json(nullptr)},
            {"text", estimate::describe(w, t)}};
}

// Unknown free space is null, which keeps it apart from a disk with 0 bytes left.
json spaceJson(const estimate::Space &sp) {
    return {{"folder", sp.folder}, {"free", sp.freeKnown ? json(sp.free) : json(nullptr)}};
}

// One fluid object, as the text form's lines say it; `warnings` counts as
// they do.
json objectJson(const host::Item &item, const stability::FluidSettings &s, const stability::SceneFacts &facts,
                const stability::Report &r, const std::vector<host::Message> &boxes, const host::Scene &scene,
                int &warnings) {
    // The cell sizes are not read from the settings as they stand but derived from them here, for
    // the grid entry below.
    const stability::Grid g = stability::deriveGrid(s);
    json o = {{"name", item.name}};
    o["grid"] = {
        {"pointsX", s.GridX}, {"pointsZ", s.GridZ}, {"cellDX", number(g.cellDX)}, {"cellDZ", number(g.cellDZ)}};
    o["damping"] = number(s.Damping);
    // An edge width at or below the threshold is reported as null, not as a width with a damping.
    o["edgeDamping"] =
        s.Edge > kEdgeThreshold ? json({{"damping", number(s.EdgeDamping)}, {"width", number(s.Edge)}}) : json(nullptr);
    const auto &b = r.bound;
    // Either `reason` or the damping limits are filled, depending on whether the analysis was
    // possible. `maxStep` can be null even then, when no positive step was found.
    o["bound"] = {{"analysable", b.analysable},
                  {"reason", b.analysable ? json(nullptr) : json(b.reason)},
                  {"maxStep", b.analysable && b.maxStep > 0.0 ? number(b.maxStep) : json(nullptr)},
                  {"leastDamping", b.analysable ? number(b.leastDamping) : json(nullptr)},
                  {"mostDamping", b.analysable ? number(b.mostDamping) : json(nullptr)}};
    o["precalculation"] = {{"stepsPerFrame", s.StepsPerFrame},
                           {"fps", number(facts.fps)},
                           {"step", s.StepsPerFrame > 0 ? number(r.precalc.dt) : json(nullptr)},
                           {"verdict", verdictJson(b, r.precalc)},
                           {"suggestedStepsPerFrame", maybe(r.precalcSteps)},
                           {"suggestedDamping", maybe(r.precalcDamping)}};
    json live = {{"firstFrame", facts.firstVisited}, {"lastFrame", facts.lastVisited}, {"playback", r.live.playback}};
    // Only an object that is solved live, with at least one step, has a step to judge. The longest
    // step, its frame, the transient growth and `unstable` are keys of this branch alone; in the
    // other they are absent, while `step` and `verdict` are present as null.
    if (!r.live.playback && r.live.anyStep) {
        live["step"] = number(r.live.usual);
        live["verdict"] = verdictJson(b, r.liveVerdict);
        live["longestStep"] = number(r.live.largest);
        live["longestStepFrame"] = r.live.largestFrame;
        live["transientGrowth"] = number(r.liveTransient);
        live["unstable"] = r.liveUnstable();
    } else {
        live["step"] = nullptr;
        live["verdict"] = nullptr;
    }
    live["suggestedStepsPerFrame"] = maybe(r.liveSteps);
    live["suggestedDamping"] = maybe(r.liveDamping);
    o["live"] = live;
    o["effectors"] = {{"prefix", std::string(s.Prefix)}, {"matches", facts.effectorMatches}};
    o["divergenceLimit"] = number(r.limit);

    // The estimates and the disk, as estimate::checkLines says them.
    json objectWarnings = json::array();
    // Timed once and used for both estimates, so that the precalculation and the live run are
    // measured by the same speed.
    const estimate::Timing t = estimate::timeSolver(s);
    o["estimates"] = {{"precalculation", workJson(estimate::precalcWork(s, t), t)},
                      {"live", workJson(estimate::liveWork(s, scene.fps, scene.firstFrame, scene.lastFrame, t), t)}};
    const bool writesSurface = (s.Flags & kFlagPrecalcSurface) != 0;
    const estimate::Space surfaceSpace = estimate::spaceFor(s.SurfaceFilename);
    // False only when the file will be written, the free space is known and the file is larger.
    // With 300 bytes needed, 300 free fits and 299 does not; unknown free space counts as fitting,
    // so no warning rests on a guess.
    const bool fits = !writesSurface || !surfaceSpace.freeKnown || r.surfaceBytes <= surfaceSpace.free;
    o["surfaceFile"] = {{"path", std::string(s.SurfaceFilename)},
                        {"written", writesSurface},
                        {"records", r.records},
                        {"bytes", r.surfaceBytes},
                        {"space", spaceJson(surfaceSpace)},
                        {"fits", fits}};
    o["velocityFile"] = {{"path", std::string(s.VelocityFilename)},
                         {"written", (s.Flags & kFlagRecordVelocities) != 0},
                         {"headerBytes", std::uint64_t(cache::kVelocityHeaderBytes)},
                         {"eventBytes", std::uint64_t(cache::kVelocityEventBytes)},
                         {"space", spaceJson(estimate::spaceFor(s.VelocityFilename))}};
    // The text goes into this object's list and the count goes up with it, because the exit status
    // is taken from the count, not from the lists.
    if (!fits) {
        objectWarnings.push_back("the surface file " + std::string(s.SurfaceFilename) + " needs " +
                                 estimate::bytes(r.surfaceBytes) + ", more than is free where it goes");
        ++warnings;
    }
    json messages = json::array();
    for (const auto &m : boxes) {
        messages.push_back(
            {{"kind", m.kind == host::MessageKind::Error ? "error" : "info"}, {"text", host::formatMessage(m)}});
        // Each box is listed, but only an error is counted. One info box and one error box add two
        // entries here and 1 to the count, so the list can be longer than the count suggests.
        objectWarnings.push_back("loading the settings showed " + host::formatMessage(m));
        if (m.kind == host::MessageKind::Error) ++warnings;
    }
    o["settingsMessages"] = messages;
    for (const auto &w : r.warnings) objectWarnings.push_back(w);
    warnings += int(r.warnings.size());
    o["warnings"] = objectWarnings;
    o["text"] = stability::describe(s, facts, r);
    return o;
}

} // namespace

// The options live in a shared_ptr because the parser writes to them after this function has
// returned, and the returned callable reads them later still; its copy of the pointer keeps them
// alive.
CommandRun setupCheck(CLI::App &command) {
    auto o = std::make_shared<CheckOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "Check only this item (default: every fluid object)")->type_name("NAME");
    command.add_flag("--json", o->json, "As one JSON document");
    return [o](Tool &tool) {
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        std::vector<const host::Item *> items;
        // A named item must exist and carry the fluid displacement. Anything else is a usage error
        // rather than an empty, sound result.
        if (!o->object.empty()) {
            const host::Item *it = scene.find(o->object);
            if (!it) return tool.usage("the scene has no item \"" + o->object + "\"");
            if (!it->displacement || it->displacement->server != kFluid)
                return tool.usage("item \"" + o->object + "\" has no " + kFluid + " displacement");
            items.push_back(it);
        } else {
            // The list holds pointers into scene.items, so the scene's items must not be added to
            // or removed while it is in use.
            for (const auto &it : scene.items)
                if (it.displacement && it.displacement->server == kFluid) items.push_back(&it);
        }
        // Comes after the item lookup, so a mistyped name is reported without loading the module.
        if (!tool.loadModule()) return 2;

        int warnings = 0;
        json objects = json::array();
        std::vector<warnings::Said> said;
        if (o->json) warnings::collect(&said);
        std::vector<preflight::Fluid> fluids; // each item's settings, loaded once
        for (const host::Item *item : items) {
            stability::FluidSettings s;
            std::vector<host::Message> boxes;
            std::string error;
            // Settings that cannot be loaded end the whole command, not just this object. In the
            // JSON form nothing has been printed by then, since the document is written at the
            // end.
            if (!stability::loadedSettings(tool.module, scene, *item, s, boxes, error)) return tool.usage(error);
            fluids.push_back({item, s});
            // The facts cover the scene's whole frame range, and the analysis needs them together
            // with the settings, hence the order.
            const auto facts = stability::sceneFacts(scene, *item, s, scene.firstFrame, scene.lastFrame);
            const auto report = stability::analyse(s, facts);
            // The JSON form takes the running count by reference and skips the printing below,
            // which keeps the same count by its own steps.
            if (o->json) {
                objects.push_back(objectJson(*item, s, facts, report, boxes, scene, warnings));
                continue;
            }

            std::printf("%s:\n", item->name.c_str());
            for (const auto &line : stability::describe(s, facts, report)) std::printf("  %s\n", line.c_str());
            // The count is passed along here too, so that these lines can raise it.
            for (const auto &line : estimate::checkLines(s, scene.fps, scene.firstFrame, scene.lastFrame, warnings))
                std::printf("  %s\n", line.c_str());
            for (const auto &m : boxes) {
                // What the load showed: an old or damaged block.
                std::printf("  warning: loading the settings showed %s\n", host::formatMessage(m).c_str());
                // An info box is printed but leaves the count, and so the exit status, as it was.
                if (m.kind == host::MessageKind::Error) ++warnings;
            }
            for (const auto &w : report.warnings) std::printf("  warning: %s\n", w.c_str());
            warnings += int(report.warnings.size());
        }
        // On standard error, each naming the scene and the item: settings
        // lines the module would take without a word, playback files that
        // are not whole, files two objects share.
        std::fflush(stdout);
        // Takes the scene and the object name rather than the loaded settings, unlike the two
        // checks after it. What each of the three returns is added to the count.
        warnings += settings_check::warnScene(scene, o->scene, o->object);
        warnings += preflight::warnPlaybackFiles(o->scene, fluids);
        // With --object only one item has been loaded, so there is no second object to share a
        // file with.
        if (o->object.empty()) warnings += preflight::warnSharedFiles(o->scene, fluids);
        if (o->json) {
            // Collecting stops before the gathered warnings are read into the document.
            warnings::collect(nullptr);
            json sceneWarnings = json::array();
            for (const auto &w : said) sceneWarnings.push_back({{"item", w.item}, {"text", w.text}});
            // `status` follows the same test as the exit status: "sound" goes with 0, "warnings"
            // with 1.
            const json doc = {{"scene", o->scene},
                              {"objects", objects},
                              {"warnings", sceneWarnings},
                              {"warningCount", warnings},
                              {"status", warnings > 0 ? "warnings" : "sound"}};
            // Names and paths need not be valid UTF-8. The replace handler substitutes the bad
            // bytes, where the default one would throw.
            std::printf("%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
            std::fflush(stdout);
            return warnings > 0 ? 1 : 0;
        }
        // A scene without fluid objects gets its own line, so that "all sound" is not said when no
        // object was looked at.
        if (items.empty())
            std::printf("%s: no %s objects\n", o->scene.c_str(), kFluid);
        else if (warnings == 0)
            std::printf("all sound\n");
        else
            std::printf("%d warning%s\n", warnings, warnings == 1 ? "" : "s");
        std::fflush(stdout);
        return warnings > 0 ? 1 : 0;
    };
}
