// `ondara precalc SCENE --object NAME [--force]`: opens the item's fluid options,
// presses "Precalculate" and closes the panel with OK. The files go where
// the settings name them.
#include <algorithm>

#include "tool/commands.h"
#include "tool/session.h"
#include "tool/stability.h"

namespace {

struct PrecalcOptions {
    std::string scene;
    std::string object;
    bool force = false;
};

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
        Session session(tool, std::move(scene));
        host::Item *item = session.displacedItem(o->object, "WK_Ondara");
        if (!item) return 2;
        host::Instance inst = session.instance(*item);
        if (!inst) return 2;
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
