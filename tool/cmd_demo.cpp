// `ondara demo [DIR]`: the built-in example end to end, needing no file of
// the user's. In DIR it writes the scene, precalculates the pond (surface and
// splash events) through the fluid panel, sets the splash particle count
// through the splash panel, saves both settings into DIR/scene.json, then
// plays the scene back into DIR/out and draws it into DIR/pictures.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/scene_file.h"
#include "tool/atomic_file.h"
#include "tool/commands.h"
#include "tool/pictures/recorder.h"
#include "tool/session.h"

namespace {

// A pond of 40 x 40 points, one effector that dips through it and comes out
// again, and 500 splash particles. The fluid and splash settings start from
// the defaults; the demo fits them through the panels.
const char *const kDemoScene = R"({
  "fps": 30,
  "screen": [1024, 768],
  "frames": [0, 89],
  "items": [
    {
      "name": "Pond",
      "points": {"grid": {"min": [0, 0], "max": [9.75, 9.75], "count": [40, 40]}},
      "displacement": {"server": "WK_Ondara"}
    },
    {
      "name": "FluidNull1",
      "position": [
        {"frame": 0, "value": [-1.0, 1.0, 4.9]},
        {"frame": 20, "value": [3.0, -0.4, 4.9]},
        {"frame": 45, "value": [7.0, -0.4, 4.9]},
        {"frame": 60, "value": [11.0, 1.0, 4.9]}
      ],
      "scale": [1, 1, 1]
    },
    {
      "name": "Splash",
      "points": {"particles": 500},
      "displacement": {"server": "WK_Brisel"}
    }
  ]
}
)";

// A scene the demo wrote: its three items, by name, in order.
bool demoScene(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json root = nlohmann::json::parse(text.str(), nullptr, false);
    if (!root.is_object() || !root.contains("items") || !root["items"].is_array()) return false;
    std::vector<std::string> names;
    for (const auto &item : root["items"])
        if (item.is_object() && item.contains("name") && item["name"].is_string())
            names.push_back(item["name"].get<std::string>());
    return names == std::vector<std::string>{"Pond", "FluidNull1", "Splash"};
}

// The demo replaces its own files of an earlier run, never a user's: a
// folder whose scene.json is another scene, or that holds what the demo
// writes without the scene.json it writes first, is not the demo's. Empty
// when DIR may be used, else the file in the way.
std::string notTheDemos(const std::filesystem::path &dir) {
    std::error_code ec;
    const std::filesystem::path scene = dir / "scene.json";
    if (std::filesystem::exists(scene, ec)) return demoScene(scene) ? std::string() : scene.string();
    for (const char *name : {"Ondara.fsf", "Ondara.vel", "out", "pictures"})
        if (std::filesystem::exists(dir / name, ec)) return (dir / name).string();
    return {};
}

} // namespace

CommandRun setupDemo(CLI::App &command) {
    auto dir = std::make_shared<std::string>("ondara-demo");
    command.add_option("DIR", *dir, "Folder for the outputs")->capture_default_str();
    return [dir](Tool &tool) {
        if (!tool.loadModule()) return 2; // before changing folder: the module beside the tool
        const std::string inTheWay = notTheDemos(*dir);
        if (!inTheWay.empty()) {
            std::fprintf(
                stderr,
                "ondara: demo: %s is not the demo's, and the demo would replace it: give a new or empty folder\n",
                inTheWay.c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);
        if (!ec) std::filesystem::current_path(*dir, ec);
        if (ec) return tool.usage("cannot use " + *dir + ": " + ec.message());

        host::Scene scene;
        std::string error;
        if (!host::parseScene(kDemoScene, "scene.json", scene, error)) return tool.usage(error);
        Session session(tool, std::move(scene));
        // Whole or not at all: a half scene.json would make the folder no
        // longer the demo's.
        auto save = [&]() {
            const std::string text = host::sceneToJson(session.host.scene());
            std::string why;
            const bool ok = outputs::writeWhole(
                "scene.json",
                [&text](std::FILE *f) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); }, why);
            if (!ok) tool.usage("demo: " + why + " (in " + *dir + ")");
            return ok;
        };
        if (!save()) return 2;

        // The pond: fit the grid to the object, record surface and splash
        // events over frames 0..89, then switch to playback.
        std::fprintf(stderr, "== Precalculating the pond\n");
        host::Item *pond = session.displacedItem("Pond", "WK_Ondara");
        if (!pond) return 2;
        {
            host::Instance inst = session.instance(*pond);
            if (!inst) return 2;
            auto &p = session.host.panels();
            p.press("Auto Configuration");
            // Cells of 0.25 need shorter steps than the default 10 a frame
            // gives (ondara check): 40 keeps the finest ripples damped.
            p.press("Advanced Parameters");
            p.set("Steps Per Frame: ", "40");
            p.ok();
            p.set("First and last frames: ", "0");
            p.set("@16", "90"); // the last frame, beside it
            p.set("Precalculate Surface", "1");
            p.set("Record Velocities", "1");
            p.press("Precalculate");
            p.set("Run Precalculated Surface", "1");
            p.ok();
            const int boxes = session.host.errorCount();
            if (!session.options(*pond, inst)) return session.finish();
            // The box said why; what follows would only play back nothing.
            if (session.host.errorCount() > boxes) {
                std::fprintf(stderr, "ondara: demo: the pond was not precalculated; the demo stops here\n");
                return session.finish();
            }
            session.keepSettings(*pond, inst);
        }

        // The splash: one particle slot per point of its object.
        std::fprintf(stderr, "== Setting up the splash particles\n");
        host::Item *splash = session.displacedItem("Splash", "WK_Brisel");
        if (!splash) return 2;
        {
            host::Instance inst = session.instance(*splash);
            if (!inst) return 2;
            session.host.panels().press("Auto Set");
            session.host.panels().ok();
            session.options(*splash, inst);
            session.keepSettings(*splash, inst);
        }
        if (!save()) return 2;

        std::fprintf(stderr, "== Playing back frames %d to %d\n", session.host.scene().firstFrame,
                     session.host.scene().lastFrame);
        pictures::Recorder pictures;
        session.onFrame = [&](int f, const host::Item &item, host::Instance &inst,
                              const std::vector<host::Vec3> &points) { pictures.record(f, item, inst, points); };
        // What was written is said only once the frames have been; the
        // pictures' place comes last, from publish.
        session.shownDir = (std::filesystem::path(*dir) / "out").generic_string(); // as run names its files
        if (!session.run(session.host.scene().firstFrame, session.host.scene().lastFrame, "out"))
            return std::max(2, session.finish());
#ifdef ONDARA_HAVE_PNG
        // The pictures are said by publish, once they are there.
        std::printf("demo written to %s: scene.json, the precalculated files, out/*.obj\n", dir->c_str());
        if (!pictures.publish("pictures", (std::filesystem::path(*dir) / "pictures").string())) return 2;
#else
        // A build without libpng (the Windows one) draws no pictures.
        std::printf(
            "demo written to %s: scene.json, the precalculated files, out/*.obj (no pictures: built without PNG)\n",
            dir->c_str());
#endif
        return session.finish();
    };
}
