// What the scene commands share: a host on one scene, the handlers it needs
// (activated on first use, version 3), instances made the way the host makes
// them for a scene, options panels driven by a script, and `ondara run`'s
// frame loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tool/commands.h"

// How the OBJ files are written: numbers with `digits` significant digits
// (17: each reads back as the same double), then the faces of the object's
// topology unless pointsOnly.
struct ObjStyle {
    int digits = 17;
    bool pointsOnly = false;
};

class Session {
public:
    Session(Tool &tool, host::Scene scene);

    host::Host host;

    // The item of that name with a displacement (of `server`, unless empty);
    // prints why not and returns null.
    host::Item *displacedItem(const std::string &name, const std::string &server = {});
    // The handler for a server, activated; prints why not and returns null.
    host::Handler *handler(const std::string &server);
    // Create, then load the item's settings lines when it has them; prints
    // why not and returns a null Instance.
    host::Instance instance(const host::Item &item);
    // Opens the item's options panel on the instance through its interface
    // server; the actions queued on host.panels() stand in for the user.
    // Returns false when the panel could not be run as asked (printed).
    bool options(const host::Item &item, host::Instance &inst);
    // Stores what the instance's save writes now as the item's settings.
    void keepSettings(host::Item &item, host::Instance &inst);

    // Drives every displaced item over frames a..b in item order, writing
    // DIR/NAME_%04d.obj per item and frame (no files when DIR is empty). Returns false when a file cannot
    // be written or an instance cannot be made (printed).
    bool run(int a, int b, const std::string &dir, bool quiet = false);
    // When set, run() hands it every item's displaced points of every frame
    // (the pictures of `--png`).
    std::function<void(int frame, const host::Item &item, host::Instance &inst, const std::vector<host::Vec3> &points)>
        onFrame;
    // When set, asked first for every item's points of every frame; false
    // stops run() there, before that frame is written (it then returns false).
    std::function<bool(int frame, const host::Item &item, const std::vector<host::Vec3> &points)> keepGoing;

    // How run() writes its OBJ files.
    ObjStyle obj;
    // What run()'s progress meter calls the work.
    std::string progressName = "run";
    // How run() names its DIR in what it says, when not as given (the demo
    // works inside its folder).
    std::string shownDir;

    // Set when run() refused to write over a file the scene reads (printed).
    bool refusedOutput = false;

    // 2 when a panel script could not be carried out, else 1 when the module
    // showed an error box or an output was refused, else 0.
    int finish();

private:
    Tool &tool_;
    std::map<std::string, std::unique_ptr<host::Handler>> handlers_;
    bool failed_ = false;
};

// Writes the displaced points as `v X Y Z` lines with %.17g, then, when a
// topology is given, its faces as 1-based `f` lines (a grid's cells as quads
// facing +Y), whole or not at all (tool/atomic_file.h); false with the reason
// on failure.
bool writeObj(const std::string &path, const std::vector<host::Vec3> &points, std::string &error,
              const host::Topology *faces = nullptr, int digits = 17);
