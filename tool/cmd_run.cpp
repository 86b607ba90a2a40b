// `ondara run SCENE [--frames A:B] [--out DIR] [--png DIR] [--force] [--points-only]
// [--digits N]`: drives every displaced item of the scene over the frames and
// writes one OBJ file per item and frame (points, then the object's faces);
// with --png also a picture per frame and a contact sheet.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tool/commands.h"
#include "tool/estimate.h"
#include "tool/interrupt.h"
#include "tool/pictures/recorder.h"
#include "tool/preflight.h"
#include "tool/session.h"
#include "tool/settings_check.h"
#include "tool/stability/guards.h"
#include "tool/viewer/movie.h"

namespace {

struct RunOptions {
    std::string scene;
    std::string frames;
    std::string out = "out";
    std::string png;
    std::string movie;
    bool force = false;
    ObjStyle obj;
};

bool parseInt(const std::string &s, int &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    v = int(n);
    return true;
}

} // namespace

// "A:B" with A <= B; false with a message otherwise.
bool parseFrameRange(const std::string &text, int &a, int &b, std::string &error) {
    const auto colon = text.find(':', text.empty() ? 0 : 1);
    if (colon == std::string::npos || !parseInt(text.substr(0, colon), a) || !parseInt(text.substr(colon + 1), b)) {
        error = "--frames wants A:B with two whole frame numbers, not \"" + text + "\"";
        return false;
    }
    if (a > b) {
        error = "--frames " + text + ": the first frame comes after the last";
        return false;
    }
    return true;
}

CommandRun setupRun(CLI::App &command) {
    auto o = std::make_shared<RunOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--frames", o->frames, "Frames to visit, A:B (default: the scene's frames)")->type_name("A:B");
    command.add_option("--out", o->out, "Folder for the OBJ files")->type_name("DIR")->capture_default_str();
    command.add_option("--png", o->png, "Also draw every frame and a contact sheet into DIR")->type_name("DIR");
    command
        .add_option("--movie", o->movie, "Also encode the pictures into FILE.mp4 or FILE.gif with ffmpeg (needs --png)")
        ->type_name("FILE");
    command.add_flag("--force", o->force, "Go on even when a surface diverges");
    command.add_flag("--points-only", o->obj.pointsOnly, "Write only the v lines, no faces");
    command.add_option("--digits", o->obj.digits, "Significant digits of the numbers (default 17: exact)")
        ->type_name("N")
        ->check(CLI::Range(1, 17));
    return [o](Tool &tool) {
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        int a = scene.firstFrame, b = scene.lastFrame;
        std::string error;
        if (!o->frames.empty() && !parseFrameRange(o->frames, a, b, error)) return tool.usage(error);
        if (!o->movie.empty() && o->png.empty())
            return tool.usage("--movie encodes the --png pictures: give --png DIR too");
        if (!o->movie.empty() && !movie::supported(o->movie, error)) return tool.usage(error);
        if (std::none_of(scene.items.begin(), scene.items.end(),
                         [](const host::Item &item) { return bool(item.displacement); })) {
            std::fprintf(stderr, "ondara: %s: no item has a displacement; nothing was run\n", o->scene.c_str());
            return 0;
        }
        if (!tool.loadModule()) return 2;
        if (!tool.quiet) {
            std::vector<std::string> names;
            for (const auto &item : scene.items) names.push_back(item.name);
            estimate::announce(tool.module, scene, names, false, a, b);
        }
        // Warns when live steps are predicted unstable and stops at the first
        // frame whose surface diverges (tool/stability.h). Before the session:
        // it reads the settings through a host of its own.
        stability::RunGuard guard(tool.module, scene, a, b, o->force);
        // Said once before the first frame: settings the module would take
        // without a word, objects that do not fit them, playback files that
        // are not whole.
        settings_check::warnScene(scene, o->scene);
        {
            const auto fluids = preflight::fluids(tool.module, scene, o->scene);
            preflight::warnGridFit(o->scene, fluids);
            preflight::warnPlaybackFiles(o->scene, fluids);
        }
        if (!o->out.empty()) {
            // About 60 bytes a point in an OBJ file, per frame.
            const std::uint64_t frames = std::uint64_t(std::int64_t(b) - std::int64_t(a) + 1);
            std::uint64_t bytes = 0;
            for (const auto &item : scene.items)
                if (item.displacement) bytes += std::uint64_t(item.pointCount()) * 60 * frames;
            if (!preflight::roomFor(o->out, bytes, "the run's OBJ files", o->force)) return 1;
        }
        interrupt::install();
        Session session(tool, std::move(scene));
        session.obj = o->obj;
        session.keepGoing = [&guard](int f, const host::Item &item, const std::vector<host::Vec3> &points) {
            return guard.frame(f, item, points);
        };
        pictures::Recorder pictures;
        if (!o->png.empty())
            session.onFrame = [&](int f, const host::Item &item, host::Instance &inst,
                                  const std::vector<host::Vec3> &points) { pictures.record(f, item, inst, points); };
        session.run(a, b, o->out);
        // A run stopped early still shows the frames it got to: that is
        // where to look.
        if (!o->png.empty() && pictures.frameCount() > 0 && !pictures.publish(o->png)) return 2;
        if (!o->movie.empty() && pictures.frameCount() > 0 &&
            !movie::encode(o->png, pictures.frameNumber(0), int(pictures.frameCount()), session.host.scene().fps,
                           o->movie))
            return 2;
        const int watched = guard.finish();
        const int status = std::max(session.finish(), watched);
        return interrupt::requested() ? interrupt::exitStatus() : status;
    };
}
