// How long a fluid object's work takes and how much disk it needs, told
// before the work starts: `ondara check` prints it per object, `precalc`
// and `run` as one line when they begin.
//
// The time is an estimate: a short timed sample of the solver (the same
// code the module runs) on the object's grid on this machine, scaled to the
// steps the work takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "host/scene.h"
#include "tool/stability/analysis.h"

namespace estimate {

// 512 B, 1.10 KiB, 20.3 MiB, 1.25 GiB: three digits, powers of 1024.
std::string bytes(std::uint64_t n);
// "0.35 s", "42 s", "1:02:03" (an hour and more, or a minute and more).
std::string duration(double seconds);

struct Timing {
    bool timed = false;        // false: the grid has no buffers here
    double secondsPerStep = 0; // on the object's whole grid
    double sampleSeconds = 0;  // how long the sample ran
    std::int64_t sampleSteps = 0;
};
// Times solver steps on a copy of the settings' grid for about `budget`
// seconds (at least one step). Very large grids are sampled on a part of
// them and scaled by the node count.
Timing timeSolver(const stability::FluidSettings &s, double budget = 0.05);

struct Work {
    std::int64_t steps = 0;  // solver steps
    std::uint64_t nodes = 0; // of the grid
    double seconds = 0;      // predicted
    std::string what;        // "precalculation: 60 frames x 10 steps"
};
Work precalcWork(const stability::FluidSettings &s, const Timing &t);
// Live frames a..b as `ondara run` visits them (none when played back).
Work liveWork(const stability::FluidSettings &s, double fps, int a, int b, const Timing &t);
// "precalculation: 60 frames x 10 steps = 600 steps on 1681 nodes, about
// 0.35 s on this machine (estimated from 12 steps timed)"
std::string describe(const Work &w, const Timing &t);

// A file the work writes and the free space where it goes.
struct Space {
    std::string path;
    std::string folder; // where free space was asked
    bool freeKnown = false;
    std::uint64_t free = 0;
};
Space spaceFor(const std::string &path);
// "surface file Ondara.fsf: 1.10 MiB (1152380 bytes), 20.3 GiB free in ."
// with a warning appended when it does not fit.
std::string describeFile(const std::string &what, const Space &sp, std::uint64_t bytes, bool &fits);

// The lines `ondara check` adds per object.
std::vector<std::string> checkLines(const stability::FluidSettings &s, double fps, int a, int b, int &warnings);

// The one line `precalc` and `run` print when they start, for each fluid
// object of theirs; nothing on --quiet. Reads the settings through a host of
// its own: call it before the session's host exists.
void announce(const host::ModuleFile &module, const host::Scene &scene, const std::vector<std::string> &items,
              bool precalc, int a, int b);

} // namespace estimate
