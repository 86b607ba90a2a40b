// `ondara options SCENE --object NAME [--set "LABEL=VALUE"]... [--press LABEL]...
// (--ok | --cancel) [--save OUT]`: opens the item's options panel and plays
// the actions in the order given; --ok and --cancel close the innermost open
// panel, so a nested panel opened by --press is closed by the next one.
//
// `--show` prints every options panel as it opens: its controls in order,
// each with its number (@N names it in --set and --press), kind, label and
// value; `--json` prints them as one JSON document instead:
//   {"panels": [{"title": "Fluid Parameters", "controls": [
//       {"number": 1, "name": "@1", "kind": "float", "type": "FloatControl",
//        "label": "Minimum X: ", "value": "0"}, ...]}]}
// "value" is the text the panel shows ("[x]" or "[ ]" for a checkbox, null
// for a button). Without --ok or --cancel, --show cancels.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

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
    bool show = false, json = false;
    CLI::Option *set = nullptr, *press = nullptr, *ok = nullptr, *cancel = nullptr;
};

// Labels and values are the module's bytes, not always UTF-8 (a text field
// cut mid-character): shown with U+FFFD in their place.
std::string jsonText(const std::string &s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "[Fluid Parameters]" then "  @1 float "Minimum X: " 0" per control.
std::string panelText(const host::Panel &p) {
    std::string s = "[" + p.title + "]\n";
    for (const auto &c : p.controls) {
        const std::string kind = host::controlKind(*c);
        s += "  @" + std::to_string(c->number) + " " + kind + " " + jsonText(c->label);
        if (c->type != "ButtonControl") s += " " + c->valueText();
        s += "\n";
    }
    return s;
}

nlohmann::json panelJson(const host::Panel &p) {
    nlohmann::json controls = nlohmann::json::array();
    for (const auto &c : p.controls)
        controls.push_back({{"number", c->number},
                            {"name", "@" + std::to_string(c->number)},
                            {"kind", host::controlKind(*c)},
                            {"type", c->type},
                            {"label", c->label},
                            {"value", c->type == "ButtonControl" ? nlohmann::json() : nlohmann::json(c->valueText())}});
    return {{"title", p.title}, {"controls", controls}};
}

} // namespace

CommandRun setupOptions(CLI::App &command) {
    auto o = std::make_shared<OptionsOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "The displaced item whose options to open")
        ->required()
        ->type_name("NAME");
    o->set = command.add_option("--set", o->sets, "Type VALUE into the control labelled LABEL (@N: the N-th control)")
                 ->type_name("LABEL=VALUE");
    o->set->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o->press = command.add_option("--press", o->presses, "Press the button labelled LABEL")->type_name("LABEL");
    o->press->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o->ok = command.add_flag("--ok", o->okCount, "Close the innermost panel with OK");
    o->cancel = command.add_flag("--cancel", o->cancelCount, "Close the innermost panel with Cancel");
    auto *show =
        command.add_flag("--show", o->show, "Print each panel's controls as it opens: number, kind, label, value");
    command.add_flag("--json", o->json, "With --show: as one JSON document")->needs(show);
    command.add_option("--save", o->save, "Write the scene with the item's new settings to OUT")->type_name("OUT");
    return [o, &command](Tool &tool) {
        if (o->okCount + o->cancelCount == 0 && !o->show)
            return tool.usage("options needs --ok or --cancel (or --show)");
        // The actions, in the order they stand on the command line.
        std::vector<host::PanelAction> actions;
        std::size_t nextSet = 0, nextPress = 0;
        for (const CLI::Option *opt : command.parse_order()) {
            if (opt == o->set) {
                const std::string &s = o->sets.at(nextSet++);
                if (s.find('=') == std::string::npos) return tool.usage("--set wants LABEL=VALUE, not \"" + s + "\"");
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
            const std::string refused = outputs::refusal(o->save, "--save", outputs::sceneFiles(scene));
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
        // "Precalculate" writes the files the object's settings name as it
        // is pressed (the panel's names are taken only by OK), the surface
        // file when the panel's switch says so: never one the scene reads.
        bool refusedPress = false;
        if (item->displacement->server == "WK_Ondara") {
            session.host.panels().onPress = [&](const host::Panel &p, const host::Control &c) {
                if (c.label != "Precalculate") return true;
                const host::Control *box = p.find("Precalculate Surface");
                const std::string refused = outputs::precalcRefusal(
                    session.host.scene(), outputs::precalcOutputs(inst.save(), box && box->integer != 0));
                if (refused.empty()) return true;
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                refusedPress = true;
                return false;
            };
        }
        for (auto &a : actions) session.host.panels().push(a);
        if (o->okCount + o->cancelCount == 0) session.host.panels().cancel();
        nlohmann::json shown = nlohmann::json::array();
        if (o->show) {
            tool.showPanels = false; // the show is on standard output
            auto &panels = session.host.panels();
            panels.onOpen = [previous = panels.onOpen, &shown, json = o->json](const host::Panel &p) {
                if (previous) previous(p);
                if (!p.blocking) return;
                if (json)
                    shown.push_back(panelJson(p));
                else
                    std::fputs(panelText(p).c_str(), stdout);
            };
        }
        const bool ran = session.options(*item, inst);
        if (o->show && o->json)
            std::printf("%s\n", nlohmann::json{{"panels", shown}}
                                    .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                                    .c_str());
        std::fflush(stdout);
        if (refusedPress) return std::max(1, session.finish());
        if (ran && !o->save.empty()) {
            session.keepSettings(*item, inst);
            std::string text;
            try {
                text = host::sceneToJson(session.host.scene(), o->save);
            } catch (const nlohmann::json::type_error &e) {
                // Writing U+FFFD instead would change a file name.
                if (e.id != 316) throw;
                return tool.usage("cannot save " + o->save +
                                  ": the settings hold text that is not UTF-8; nothing was written");
            }
            std::string error;
            if (!outputs::writeWhole(
                    o->save,
                    [&text](std::FILE *f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
                    error))
                return tool.usage(error);
        }
        return session.finish();
    };
}
