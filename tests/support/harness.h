// Test support: the built module file, driven through the stand-in host.
//
//   harness::Rig rig(scene);                 // host on the scene, both handlers activated (v3)
//   auto water = rig.create(rig.fluid, "Water", lines);   // create + load
//   water.newTime(0, 0.0);  auto pts = water.evaluate(rig.points("Water"));
//   rig.panels().press("Precalculate"); rig.panels().ok();
//   rig.options(water);                      // the item's interface server on it
//   rig.host.paramCalls("FluidNull41"), rig.host.failObjectLoad = true,
//   rig.host.withhold(host::kSceneInfo), rig.messageLines() ...
//
// Instances are destroyed through the module when they go out of scope; a
// Rig must outlive the instances it created. The host of the Rig that was
// created or used last is the current one (one thread, as with the host).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "host/panels.h"
#include "host/scene.h"

namespace harness {

// ONDARA_MODULE_PATH, loaded once per test program; a load failure fails
// the test that asked and every later one.
const host::ModuleFile &module();

inline constexpr const char *kFluid = "WK_Ondara";
inline constexpr const char *kSplash = "WK_Brisel";

// ---- Scenes in code --------------------------------------------------------

// An item without points at a fixed position (an effector, say).
host::Item item(const std::string &name, host::Vec3 position = {0, 0, 0}, host::Vec3 scale = {1, 1, 1});
// An item whose position follows keys {frame, value}.
host::Item keyedItem(const std::string &name, std::vector<host::Key> keys);
// A grid object nx x nz over [x0, x1] x [z0, z1] at height 0.
host::Item gridItem(const std::string &name, double x0, double z0, double x1, double z1, int nx, int nz);
// An object of n particle points, point k at (k / 1000, 0, 0).
host::Item particleItem(const std::string &name, int n);
// The same item with a displacement server (and settings lines, if given).
host::Item displaced(host::Item item, const std::string &server);
host::Item displaced(host::Item item, const std::string &server, std::vector<std::string> settings);
host::Scene scene(std::vector<host::Item> items, double fps = 30.0);

// ---- Driving ---------------------------------------------------------------

class Rig {
public:
    // Activates both handlers with `version` unless it is 0.
    explicit Rig(host::Scene scene = {}, int version = 3);

    host::Host host;
    host::Handler fluid;
    host::Handler splash;

    host::Handler &handler(const std::string &server) { return server == kSplash ? splash : fluid; }
    // Creates an instance for the named item (null ID for an unknown name).
    host::Instance create(host::Handler &h, const std::string &itemName);
    // Create, then load the lines.
    host::Instance create(host::Handler &h, const std::string &itemName, const std::vector<std::string> &lines);
    // Runs the interface server of the instance's handler on it (version 2).
    int options(const host::Instance &inst, int version = 2);
    int options(const std::string &server, void *instance, int version = 2);

    const std::vector<float> &points(const std::string &itemName) const;
    host::PanelHost &panels() { return host.panels(); }
    // Every message box as the tool prints it ("error: FIRST | SECOND").
    std::vector<std::string> messageLines() const;

    // new-time at frame / fps (one double division), then every point of
    // the item; returns the displaced positions.
    std::vector<host::Vec3> frame(host::Instance &inst, const std::string &itemName, int frame);

private:
    std::vector<std::pair<const void *, std::string>> servers_; // instance -> server
};

// ---- Files and the tool ------------------------------------------------------

// A fresh folder under the system's temporary folder, removed afterwards;
// named after the running test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes text to a file in the folder; returns its path.
    std::string write(const std::string &name, const std::string &text) const;
    std::string read(const std::string &name) const; // empty when missing
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

struct ToolResult {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a program with the arguments (each passed as one word) in `cwd`
// (unless empty), capturing both outputs.
ToolResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = {});

#ifdef ONDARA_TOOL_PATH
// Runs the built `ondara` tool.
inline ToolResult runTool(const std::vector<std::string> &args, const std::string &cwd = {}) {
    return runProgram(ONDARA_TOOL_PATH, args, cwd);
}
#endif

// The 25 lines a fresh fluid instance saves (4 x 4 points over 0..3), the
// value of each key in `changes` replaced.
std::vector<std::string> fluidBlock(const std::map<std::string, std::string> &changes = {});

} // namespace harness
