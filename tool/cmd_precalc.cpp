// `ondara precalc SCENE --object NAME [--force]`: opens the item's fluid options,
// presses "Precalculate" and closes the panel with OK. The files go where
// the settings name them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fluid/precalc.h"
#include "tool/atomic_file.h"
#include "tool/commands.h"
#include "tool/session.h"
#include "tool/stability/guards.h"

namespace {

struct PrecalcOptions {
    std::string scene;
    std::string object;
    bool force = false;
};

// The value of a settings line "KEY value"; empty when there is none.
std::string setting(const std::vector<std::string> &lines, const std::string &key) {
    for (const auto &l : lines)
        if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    return {};
}

double number(const std::vector<std::string> &lines, const std::string &key) {
    return std::strtod(setting(lines, key).c_str(), nullptr);
}

// Says how long a run of absurd size would take, in node-steps as the
// module counts them, before it starts (or is refused by the module).
void warnOfWork(const std::string &name, const std::vector<std::string> &lines) {
    const double gx = number(lines, "GridX"), gz = number(lines, "GridZ");
    const double steps = std::max(0.0, number(lines, "StepsPerFrame"));
    const double frames = std::max(0.0, number(lines, "LastFrame"));
    const double nodes = gx >= 2 && gz >= 2 ? (gx + 1) * (gz + 1) : 0.0;
    const double frameWork = (steps + 1) * (nodes + 64);
    const double work = frames * frameWork;
    constexpr double kWarnWork = 68719476736.0; // 2^36: about a minute at 1 ns a node-step
    if (work <= kWarnWork && frameWork <= kMaxPrecalcFrameWork) return;
    char line[400];
    std::snprintf(line, sizeof line,
                  "ondara: warning: %s: %.0f steps x %.0f frames x %.0f nodes is about %.3g node-steps, "
                  "some %.3g hours at 1 ns each%s\n",
                  name.c_str(), steps, frames, nodes, work, work * 1e-9 / 3600.0,
                  work > kMaxPrecalcWork || frameWork > kMaxPrecalcFrameWork ? "; the module refuses a run this long"
                                                                             : "");
    std::fputs(line, stderr);
}

} // namespace

CommandRun setupPrecalc(CLI::App &command) {
    auto o = std::make_shared<PrecalcOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "The item with the fluid displacement")->required()->type_name("NAME");
    command.add_flag("--force", o->force, "Go on even when the surface diverges");
    return [o](Tool &tool) {
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        if (!tool.loadModule()) return 2;
        const std::vector<std::string> inputs = outputs::sceneInputs(scene);
        Session session(tool, std::move(scene));
        host::Item *item = session.displacedItem(o->object, "WK_Ondara");
        if (!item) return 2;
        host::Instance inst = session.instance(*item);
        if (!inst) return 2;
        // The files the run would write must not be ones the scene reads.
        const std::vector<std::string> lines = inst.save();
        std::vector<std::pair<std::string, std::string>> files = {{"velocity file", setting(lines, "VelocityFilename")}};
        if (std::atoi(setting(lines, "Flags").c_str()) & 2)
            files.push_back({"surface file", setting(lines, "SurfaceFilename")});
        for (const auto &[what, name] : files) {
            const std::string refused = outputs::refusal(name, what, inputs);
            if (!refused.empty()) {
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                return 1;
            }
        }
        warnOfWork(item->name, lines);
        // Warns when the steps are predicted unstable and stops the run at
        // the first diverging frame (tool/stability.h).
        stability::PrecalcGuard guard(session.host, *item, inst, o->force);
        session.host.panels().press("Precalculate");
        session.host.panels().ok();
        session.options(*item, inst);
        const int watched = guard.finish();
        return std::max(session.finish(), watched);
    };
}
