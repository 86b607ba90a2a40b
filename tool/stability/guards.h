// Guards for `ondara precalc` and `ondara run`: the advice said before they
// start, and a stop at the first frame that is no longer water.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/module_file.h"
#include "host/scene.h"
#include "tool/stability/scene.h"

namespace stability {

// ---- Guards for `ondara precalc` and `ondara run` ---------------------------
// Both print the warnings of analyse() before they start and stop the run
// at the first frame whose surface is not a number or passes
// divergenceLimit(); with `force` they only say so afterwards.

class PrecalcGuard {
public:
    // `host` is the session's; the instance is the one the run will use.
    // Installs a poll hook on the host's panels for the status panel.
    PrecalcGuard(host::Host &host, const host::Item &item, host::Instance &inst, bool force);
    ~PrecalcGuard();
    PrecalcGuard(const PrecalcGuard &) = delete;
    PrecalcGuard &operator=(const PrecalcGuard &) = delete;
    // After the run: says what stopped it or what --force went past, and
    // returns the exit status that calls for (0 or 1).
    int finish();

private:
    host::Host &host_;
    std::string name_;
    bool force_;
    bool watching_ = false;
    bool stopped_ = false;
    double limit_ = 0.0;
    std::optional<SurfaceWatch> watch_;
    std::string surface_, velocity_; // the files the run writes; velocity_ empty when it records none
    // The files a stopped run would replace, each with a second name made
    // before the run (target, second name); none when it cannot stop.
    std::vector<std::pair<std::string, std::string>> kept_;
    bool unkept_ = false;      // a previous file had no second name
    std::string velocityFile_; // the velocity file the run replaces, recorded or not
};

class RunGuard {
public:
    // Before the session's host exists: reads every fluid item's settings
    // through a host of its own and prints the live warnings for frames a..b.
    RunGuard(const host::ModuleFile &module, const host::Scene &scene, int a, int b, bool force);
    // Every displaced item's points of every frame, before they are
    // written; false stops the run there.
    bool frame(int f, const host::Item &item, const std::vector<host::Vec3> &points);
    int finish();

private:
    bool force_;
    std::vector<std::pair<std::string, double>> limits_; // fluid item, limit
    std::optional<std::pair<std::string, Divergence>> diverged_;
    bool stopped_ = false;
};

} // namespace stability
