// Stability advice for the fluid surface: how long a solver step may be
// before the finest ripples grow, for the settings as the module holds them.
//
// The solver is an explicit scheme. Per step, every link's flow takes
// a = g (h_source - h_target) / L times dt on top of r = 1 - 0.001 d of its
// previous flow, and every height moves by K = dt / (2 A) times the new plus
// the previous net outflow (trapezoid), A = cellDX * cellDZ. For a Fourier
// mode of the heights with eigenvalue w of the link Laplacian (links counted
// in cells, diagonal weight 1 / 1.414213562), heights and net outflow follow
//     h' = (1 - mu) h - (1 + r) s,   s' = r s + mu h,   mu = g dt^2 w / (2 A),
// a 2 x 2 recurrence with trace 1 - mu + r and determinant r + mu. Its
// roots stay inside the unit circle exactly when 0 < mu < 1 - r = 0.001 d
// and r > -1. The largest w on any grid is 4 + 8 / L, taken by stripes that
// alternate along one axis, so the step is stable when
//     dt <= sqrt(0.001 d A / (g (2 + 4 / L)))
// with d the least damping of any node. Without damping (d <= 0) no step
// length is stable: the trapezoid on an explicit flow update amplifies by
// sqrt(1 + mu) per step. docs/stability.md has the derivation and the sweep
// that checks it against the solver.
//
// The analysis is a pure function of the settings, the scene's frame rate
// and the frames a command visits; the scene side at the end is what
// touches the module and its files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/surface_file.h"
#include "cache/velocity_file.h"
#include "fluid/fluid_instance.h"
#include "fluid/solver.h"

namespace stability {

// Largest eigenvalue of the link Laplacian on an unbounded grid, over 2:
// the stripe mode (pi, 0) gives 4 + 8 / L.
inline constexpr double kModeWeight = 2.0 + 4.0 / kDiagonalLength;
// Live frames start with somewhat longer steps (the first dt after FirstFrame
// is measured from an earlier time); as long as the ripples grow less than
// this over those frames, they are not worth a warning.
inline constexpr double kTransientGrowth = 2.0;

// The settings of the fluid block, in the module's own record: only the
// settings and the grid derived from them are used, never buffers.
using FluidSettings = FluidInstance;

// Reads the block the module's save wrote (version line first, 25 lines,
// matched by position). False with a reason when a line is missing or a
// value does not convert; the lines come from the module, so that means
// the module and the tool disagree about the block.
bool parseSavedBlock(const std::vector<std::string> &lines, FluidSettings &out, std::string &error);

// The grid as the module derives it (computeGrid).
struct Grid {
    int nodesX = 0, nodesZ = 0;
    double cellDX = 0.0, cellDZ = 0.0;
    int edgeCellsX = 0, edgeCellsZ = 0;
};
Grid deriveGrid(const FluidSettings &s);
// Damping coefficient of node (u, v): the solver's own dampingAt.
double nodeDamping(const FluidSettings &s, const Grid &g, int u, int v);

// What the bound rests on.
struct Bound {
    bool analysable = false;                      // false: the grid has no finite, positive cell area
    std::string reason;                           // why not, when not analysable
    double area = 0.0;                            // cellDX * cellDZ
    double leastDamping = 0.0, mostDamping = 0.0; // over every node
    // Longest stable step (s); 0 when no step is stable (damping <= 0 or
    // >= 2000 somewhere).
    double maxStep = 0.0;
};
Bound stepBound(const FluidSettings &s);

// One step length judged against the bound.
struct Verdict {
    double dt = 0.0;
    double ratio = 0.0; // dt / maxStep; infinite when no step is stable
    bool stable = false;
    // Per-step growth of the worst mode's amplitude: 1 or less when stable.
    double growth = 0.0;
};
Verdict judge(const Bound &b, double dt);

// The steps live frame advance takes when the host visits frames a..b in
// order (the module's new-time arithmetic on time and prevTime).
struct LiveSteps {
    bool playback = false;     // Flags bit 0: no live steps at all
    bool anyStep = false;      // some frame ran its steps
    double largest = 0.0;      // longest step taken
    int largestFrame = 0;      // the frame that took it
    double usual = 0.0;        // step of the last frame that ran: the one live
                               // frames settle on
    std::vector<double> steps; // step of every frame that ran, in order
    int stepsPerFrame = 0;
    std::optional<int> rejectedFrame; // first frame whose step MaxStep (or a
                                      // negative or undefined length) refused
    double rejectedStep = 0.0;
};
LiveSteps liveSteps(const FluidSettings &s, double fps, int a, int b, int steps);
inline LiveSteps liveSteps(const FluidSettings &s, double fps, int a, int b) {
    return liveSteps(s, fps, a, b, s.StepsPerFrame);
}
// The precalculation's step: (1 / fps) / steps, as the module divides.
double precalcStep(double fps, int steps);

// Largest root modulus of the per-mode recurrence z^2 - (1 - mu + r) z + (r + mu):
// the growth of the worst mode per step.
double rootModulus(double mu, double r);

// Growth over the live frames whose steps are beyond the bound.
double transientGrowth(const Bound &b, const LiveSteps &l);

// Smallest StepsPerFrame whose steps are within the bound (live: whose
// settled step is, with a transient growth of at most kTransientGrowth);
// nullopt when none is (no step is stable, or it would take more than
// 2^31 - 1 steps).
std::optional<int> stepsForPrecalc(const FluidSettings &s, double fps);
std::optional<int> stepsForLive(const FluidSettings &s, double fps, int a, int b);
// Least damping, written with six decimals as the block stores it, that
// makes a step of length dt stable for every node; nullopt when none does.
std::optional<double> dampingFor(const FluidSettings &s, double dt);

// Bytes a precalculation writes: the surface file's, and the velocity
// file's header (events add 52 bytes each).
std::uint64_t surfaceRecords(const FluidSettings &s);
std::uint64_t surfaceFileBytes(const FluidSettings &s);

// Largest surface height that is still taken as water: past it a run is
// stopped. 100 times the larger of 1, the grid's extent and the height an
// effector's full pressure holds up (strength * |scale X| / (Rho g)),
// times |WaveScale| when that is above 1.
double divergenceLimit(const FluidSettings &s, double largestScaleX);

// What the scene says about the object, for the report.
struct SceneFacts {
    double fps = 30.0;
    int firstVisited = 0, lastVisited = 60; // frames `ondara run` visits
    std::size_t pointCount = 0;
    bool hasPoints = false;
    double pointMinX = 0, pointMaxX = 0, pointMinZ = 0, pointMaxZ = 0;
    int effectorMatches = 0; // object items whose names begin with Prefix
    double largestScaleX = 1.0;
};

struct Report {
    Bound bound;
    Verdict precalc;
    LiveSteps live;
    Verdict liveVerdict; // of the settled step
    // Growth the first frames' longer steps bring before the steps settle
    // (1 when none is beyond the limit); past kTransientGrowth it is warned of.
    double liveTransient = 1.0;
    std::optional<int> precalcSteps;      // suggestion when the precalculation is unstable
    std::optional<int> liveSteps;         // suggestion when live frames are unstable
    std::optional<double> precalcDamping; // least Damping instead, for each
    std::optional<double> liveDamping;
    std::uint64_t surfaceBytes = 0;
    std::uint64_t records = 0;
    double limit = 0.0;
    std::vector<std::string> warnings;        // all of them, for `ondara check`
    std::vector<std::string> precalcWarnings; // what `ondara precalc` repeats
    std::vector<std::string> liveWarnings;    // what `ondara run` repeats
    bool liveUnstable() const { return !liveVerdict.stable || liveTransient > kTransientGrowth; }
    bool unstable() const { return !precalc.stable || liveUnstable(); }
};
Report analyse(const FluidSettings &s, const SceneFacts &facts);

// The report as `ondara check` prints it, one line each, indented.
std::vector<std::string> describe(const FluidSettings &s, const SceneFacts &facts, const Report &r);

// Scientific-ish number for messages: %.6g.
std::string num(double v);

} // namespace stability
