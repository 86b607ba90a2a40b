// `ondara check SCENE [--object NAME]`: for each fluid object, whether its
// solver steps are stable (live and precalculated), what would make them
// so, how big the precalculation's files get, how many effectors the prefix
// finds, whether the grid fits the object's points, what is wrong in the
// settings lines, playback files and shared files. Exit status 0 when
// all is sound, 1 with warnings, 2 for a bad command line or scene.
#include <cstdio>

#include "tool/commands.h"
#include "tool/estimate.h"
#include "tool/preflight.h"
#include "tool/settings_check.h"
#include "tool/stability/scene.h"

namespace {

struct CheckOptions {
    std::string scene;
    std::string object;
};

constexpr const char *kFluid = "WK_Ondara";

} // namespace

CommandRun setupCheck(CLI::App &command) {
    auto o = std::make_shared<CheckOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "Check only this item (default: every fluid object)")
        ->type_name("NAME");
    return [o](Tool &tool) {
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        std::vector<const host::Item *> items;
        if (!o->object.empty()) {
            const host::Item *it = scene.find(o->object);
            if (!it) return tool.usage("the scene has no item \"" + o->object + "\"");
            if (!it->displacement || it->displacement->server != kFluid)
                return tool.usage("item \"" + o->object + "\" has no " + kFluid + " displacement");
            items.push_back(it);
        } else {
            for (const auto &it : scene.items)
                if (it.displacement && it.displacement->server == kFluid) items.push_back(&it);
        }
        if (!tool.loadModule()) return 2;

        int warnings = 0;
        for (const host::Item *item : items) {
            stability::FluidSettings s;
            std::vector<host::Message> boxes;
            std::string error;
            if (!stability::loadedSettings(tool.module, scene, *item, s, boxes, error)) return tool.usage(error);
            const auto facts = stability::sceneFacts(scene, *item, s, scene.firstFrame, scene.lastFrame);
            const auto report = stability::analyse(s, facts);

            std::printf("%s:\n", item->name.c_str());
            for (const auto &line : stability::describe(s, facts, report)) std::printf("  %s\n", line.c_str());
            for (const auto &line : estimate::checkLines(s, scene.fps, scene.firstFrame, scene.lastFrame, warnings))
                std::printf("  %s\n", line.c_str());
            for (const auto &m : boxes) {
                // What the load showed: an old or damaged block.
                std::printf("  warning: loading the settings showed %s\n", host::formatMessage(m).c_str());
                if (m.kind == host::MessageKind::Error) ++warnings;
            }
            for (const auto &w : report.warnings) std::printf("  warning: %s\n", w.c_str());
            warnings += int(report.warnings.size());
        }
        // On standard error, each naming the scene and the item: settings
        // lines the module would take without a word, playback files that
        // are not whole, files two objects share.
        std::fflush(stdout);
        warnings += settings_check::warnScene(scene, o->scene, o->object);
        const auto fluids = preflight::fluids(tool.module, scene, o->scene, o->object);
        warnings += preflight::warnPlaybackFiles(o->scene, fluids);
        if (o->object.empty()) warnings += preflight::warnSharedFiles(o->scene, scene, fluids);
        if (items.empty()) std::printf("%s: no %s objects\n", o->scene.c_str(), kFluid);
        else if (warnings == 0) std::printf("all sound\n");
        else std::printf("%d warning%s\n", warnings, warnings == 1 ? "" : "s");
        std::fflush(stdout);
        return warnings > 0 ? 1 : 0;
    };
}
