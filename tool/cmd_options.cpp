// `ondara options SCENE --object NAME [--set "LABEL=VALUE"]... [--press LABEL]...
// (--ok | --cancel) [--save OUT]`: opens the item's options panel and plays
// the actions in the order given; --ok and --cancel close the innermost open
// panel, so a nested panel opened by --press is closed by the next one.
#include "host/scene_file.h"
#include "tool/atomic_file.h"
#include "tool/commands.h"
#include "tool/session.h"

namespace {

struct OptionsOptions {
    std::string scene;
    std::string object;
    std::vector<std::string> sets;
    std::vector<std::string> presses;
    std::string save;
    int okCount = 0, cancelCount = 0;
    CLI::Option *set = nullptr, *press = nullptr, *ok = nullptr, *cancel = nullptr;
};

} // namespace

CommandRun setupOptions(CLI::App &command) {
    auto o = std::make_shared<OptionsOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "The displaced item whose options to open")->required()->type_name("NAME");
    o->set = command.add_option("--set", o->sets, "Type VALUE into the control labelled LABEL (@N: the N-th control)")
                 ->type_name("LABEL=VALUE");
    o->set->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o->press = command.add_option("--press", o->presses, "Press the button labelled LABEL")->type_name("LABEL");
    o->press->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o->ok = command.add_flag("--ok", o->okCount, "Close the innermost panel with OK");
    o->cancel = command.add_flag("--cancel", o->cancelCount, "Close the innermost panel with Cancel");
    command.add_option("--save", o->save, "Write the scene with the item's new settings to OUT")->type_name("OUT");
    return [o, &command](Tool &tool) {
        if (o->okCount + o->cancelCount == 0) return tool.usage("options needs --ok or --cancel");
        // The actions, in the order they stand on the command line.
        std::vector<host::PanelAction> actions;
        std::size_t nextSet = 0, nextPress = 0;
        for (const CLI::Option *opt : command.parse_order()) {
            if (opt == o->set) {
                const std::string &s = o->sets.at(nextSet++);
                if (s.find('=') == std::string::npos)
                    return tool.usage("--set wants LABEL=VALUE, not \"" + s + "\"");
                // Split against the labels of the panel that is open when the
                // action is taken: a label may contain "=" too.
                actions.push_back({host::PanelAction::Assign, s, {}});
            } else if (opt == o->press) {
                actions.push_back({host::PanelAction::Press, o->presses.at(nextPress++), {}});
            } else if (opt == o->ok) {
                actions.push_back({host::PanelAction::Ok, {}, {}});
            } else if (opt == o->cancel) {
                actions.push_back({host::PanelAction::Cancel, {}, {}});
            }
        }
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        if (!o->save.empty()) {
            const std::string refused = outputs::refusal(o->save, "--save", outputs::sceneInputs(scene));
            if (!refused.empty()) {
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                return 1;
            }
        }
        if (!tool.loadModule()) return 2;
        Session session(tool, std::move(scene));
        host::Item *item = session.displacedItem(o->object);
        if (!item) return 2;
        host::Instance inst = session.instance(*item);
        if (!inst) return 2;
        for (auto &a : actions) session.host.panels().push(a);
        const bool ran = session.options(*item, inst);
        if (ran && !o->save.empty()) {
            session.keepSettings(*item, inst);
            const std::string text = host::sceneToJson(session.host.scene());
            std::string error;
            if (!outputs::writeWhole(
                    o->save, [&text](std::FILE *f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
                    error))
                return tool.usage(error);
        }
        return session.finish();
    };
}
