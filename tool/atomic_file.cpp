/*
 * Collects the names of the files a scene reads or plays back, refuses output names that would
 * land on them, and writes a file through a temporary one that is then swapped in. The list
 * builders feed refusal, which checks one path against one list; precalcRefusal picks a different
 * list for each kind of output. writeWhole knows nothing of scenes, so a name has to pass the
 * refusal before it gets there.
 */
#include "tool/atomic_file.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fluid/fluid_instance.h"
#include "fluid/output_file.h"
#include "tool/settings_lines.h"

namespace fs = std::filesystem;

namespace outputs {

std::vector<std::string> sceneInputs(const host::Scene &scene) {
    std::vector<std::string> files;
    // A scene without a path yields an empty list, even if its source names OBJ files.
    if (scene.path.empty()) return files;
    files.push_back(scene.path);
    // The scene keeps its points, not where they came from: read the names
    // again from its text, resolved as the reader resolves them.
    const nlohmann::json root = nlohmann::json::parse(scene.source, nullptr, false);
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object, so the list then holds just the scene's own path.
    if (!root.is_object() || !root.contains("items") || !root["items"].is_array()) return files;
    const fs::path folder = fs::path(scene.path).parent_path();
    for (const auto &item : root["items"]) {
        if (!item.is_object() || !item.contains("points")) continue;
        const auto &p = item["points"];
        if (!p.is_object() || !p.contains("obj") || !p["obj"].is_string()) continue;
        fs::path file = p["obj"].get<std::string>();
        // For scenes/a.json an item naming b.obj gives scenes/b.obj. A bare a.json has an empty
        // folder, and the name stays as it is.
        if (file.is_relative() && !folder.empty()) file = folder / file;
        files.push_back(file.string());
    }
    return files;
}

namespace {

// The first list is taken by value: precalcRefusal passes the same inputs on each pass and needs
// them unchanged.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The surface files the scene's fluid items play back.
std::vector<std::string> playedSurfaces(const host::Scene &scene) {
    std::vector<std::string> files;
    for (const auto &item : scene.items) {
        // The test for a displacement has to come first, as the ones after it dereference it.
        if (!item.displacement || item.displacement->server != "WK_Ondara" || !item.displacement->settings) continue;
        const auto &lines = *item.displacement->settings;
        const std::string name = settingValue(lines, "SurfaceFilename");
        // Flags is a bit set, so it is tested with a mask. An item that names a surface file
        // without the playback bit is not listed.
        if (!name.empty() && (int(settingNumber(lines, "Flags")) & kFlagPlayback)) files.push_back(name);
    }
    return files;
}

// The velocity files the scene's splash items read.
std::vector<std::string> splashVelocities(const host::Scene &scene) {
    std::vector<std::string> files;
    for (const auto &item : scene.items) {
        if (!item.displacement || item.displacement->server != "WK_Brisel" || !item.displacement->settings) continue;
        const std::string name = settingValue(*item.displacement->settings, "Filename");
        if (!name.empty()) files.push_back(name);
    }
    return files;
}

} // namespace

std::vector<std::string> sceneCaches(const host::Scene &scene) {
    return joined(playedSurfaces(scene), splashVelocities(scene));
}

std::vector<std::string> sceneFiles(const host::Scene &scene) { return joined(sceneInputs(scene), sceneCaches(scene)); }

NamedOutputs precalcOutputs(const std::vector<std::string> &settings, bool surface) {
    // precalcRefusal compares this label with its own literal to tell the two kinds apart, so both
    // texts must change together.
    NamedOutputs files = {{"velocity file", settingValue(settings, "VelocityFilename")}};
    if (surface) files.push_back({"surface file", settingValue(settings, "SurfaceFilename")});
    return files;
}

std::string refusal(const std::string &path, const std::string &what, const std::vector<std::string> &inputs,
                    const std::string &outcome) {
    std::error_code ec;
    // This overload reports through ec instead of throwing. A path that does not exist passes the
    // next test, so new files are allowed.
    const fs::file_status st = fs::status(path, ec);
    if (fs::exists(st) && !fs::is_regular_file(st)) return what + " " + path + " is not a regular file; " + outcome;
    for (const auto &in : inputs)
        if (sameOutput(path.c_str(), in.c_str()))
            return what + " " + path + " is " + in + ", which the scene reads; " + outcome;
    return {};
}

std::string precalcRefusal(const host::Scene &scene, const NamedOutputs &files) {
    const std::vector<std::string> inputs = sceneInputs(scene);
    for (const auto &[what, name] : files) {
        const bool velocity = what == "velocity file";
        // The cache lists are crossed: a velocity output is checked against the played surfaces, a
        // surface output against the splash velocities.
        const std::string refused =
            refusal(name, what, joined(inputs, velocity ? playedSurfaces(scene) : splashVelocities(scene)));
        if (!refused.empty()) return refused;
    }
    return {};
}

bool writeWhole(const std::string &path, const std::function<bool(std::FILE *)> &fill, std::string &error) {
    OutputFile out;
    if (!resolveOutput(path.c_str(), out)) {
        error = "cannot write " + path + ": not a regular file";
        return false;
    }
    std::remove(out.temp.c_str()); // a killed run's leftover
    std::FILE *f = std::fopen(out.temp.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = fill(f);
    // Catches a failed write that fill did not report itself.
    ok = std::ferror(f) == 0 && ok;
    // Kept before fclose, which may change errno.
    const int saved = errno;
    // Closing flushes the buffer, so a full disk may show only here. The call stands left of && so
    // that the file is closed even when ok is already false.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        discardOutput(out);
        error = "cannot write " + path + ": " + std::strerror(saved ? saved : errno);
        return false;
    }
    // Cleared so that a commit failing without setting errno does not report the cause of some
    // earlier call.
    errno = 0;
    if (!commitOutput(out)) {
        const int why = errno;
        const std::string cause = why ? std::string(": ") + std::strerror(why) : std::string();
        // Only where the platform had to remove the old file first does the
        // temporary file stay, holding the new contents; otherwise the old
        // file is as it was.
        std::error_code ec;
        if (fs::exists(out.temp, ec))
            error = "cannot replace " + path + cause + "; the new contents are in " + out.temp;
        else
            error = "cannot replace " + path + cause + "; nothing was written";
        return false;
    }
    return true;
}

} // namespace outputs
