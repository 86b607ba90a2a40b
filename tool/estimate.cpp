/*
 * Predicts how long fluid solver work will take and whether its files fit on the disk. The time
 * comes from running the real solver briefly on a private copy of the settings; the seconds per
 * step are then multiplied by the steps of a precalculation or a live run. Timings are kept for
 * the life of the process, so equal grids share one sample. One entry point returns the estimates
 * as lines and counts warnings, the other prints them to standard error for a list of objects.
 */
#include "tool/estimate.h"

#include <tuple>

#include <map>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "cache/velocity_file.h"
#include "fluid/frame.h"
#include "host/numbers.h"
#include "tool/progress.h"
#include "tool/stability/scene.h"

namespace estimate {

std::string bytes(std::uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = double(n) / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 5) {
        v /= 1024.0;
        ++u;
    }
    // Fewer decimals as the number grows keep about three digits: 1536 bytes give 1.50 KiB, 204800
    // give 200 KiB.
    return host::formatFixed(v, v < 10 ? 2 : v < 100 ? 1 : 0) + " " + units[u];
}

std::string duration(double seconds) {
    // Written as a negation so that NaN is caught along with negative values.
    if (!(seconds >= 0)) return "unknown";
    if (seconds < 0.01) return "under 0.01 s";
    if (seconds < 60) return host::formatGeneral(seconds, 2) + " s";
    return progress::clockTime(seconds);
}

namespace {

// Largest grid timed at full size, 1048576 nodes; sampleSolver cuts larger ones down.
constexpr std::uint64_t kSampleNodes = std::uint64_t(1) << 20;

double now() {
    using namespace std::chrono;
    return std::chrono::duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint64_t nodesOf(const stability::FluidSettings &s) {
    const stability::Grid g = stability::deriveGrid(s);
    // An empty grid counts as 0 nodes, which sampleSolver takes as nothing to time.
    return g.nodesX > 0 && g.nodesZ > 0 ? std::uint64_t(g.nodesX) * std::uint64_t(g.nodesZ) : 0;
}

} // namespace

static Timing sampleSolver(const stability::FluidSettings &settings, double budget);

Timing timeSolver(const stability::FluidSettings &settings, double budget) {
    // One sample for each grid of a command: a scene of many objects of one
    // size is timed once, not once an object.
    static std::map<std::tuple<int, int, bool, double>, Timing> seen;
    // Edge enters the key only as above or below the threshold, so objects that differ in its
    // exact value share a sample. A sample that could not be timed is stored as well and is not
    // tried again.
    const auto key = std::make_tuple(settings.GridX, settings.GridZ, settings.Edge > kEdgeThreshold, budget);
    if (auto it = seen.find(key); it != seen.end()) return it->second;
    const Timing t = sampleSolver(settings, budget);
    seen.emplace(key, t);
    return t;
}

static Timing sampleSolver(const stability::FluidSettings &settings, double budget) {
    Timing t;
    const std::uint64_t nodes = nodesOf(settings);
    if (nodes == 0) return t;
    FluidInstance from = settings;
    // Only the settings: no buffers, files or hooks of anyone else's.
    from.hooks = FluidHooks{};
    from.bufferBlock = nullptr;
    from.stepPool = nullptr;
    from.velocityOut = from.surfaceStream = nullptr;
    from.velocityPending = from.surfacePending = nullptr;
    double scale = 1.0;
    if (nodes > kSampleNodes) {
        // Fewer rows of the same width: the cost per node stays.
        const double f = double(kSampleNodes) / double(nodes);
        // A 2048 x 2048 grid of 4194304 nodes gives f = 0.25 and so 512 rows. At least 2 rows
        // stay, however wide the grid is.
        from.GridZ = std::max(2, int(double(from.GridZ) * f));
    }
    const std::uint64_t sampled = nodesOf(from);
    if (sampled == 0) return t;
    // Taken from the nodes really sampled, since rounding and the minimum of 2 rows can miss the
    // target.
    scale = double(nodes) / double(sampled);
    // The grid is computed again after GridZ may have changed and before the copy is made from it.
    computeGrid(&from);
    FluidInstance inst;
    copyFluidInstance(&from, &inst);
    if (!hasBuffers(&inst)) {
        closeFluidInstance(&inst);
        return t;
    }
    const double dt = 1e-4;
    const double start = now();
    double end = start;
    std::int64_t steps = 0;
    // At least one step runs, even with a budget of 0, so the division below is defined. The clock
    // is read after each step, so one slow step can overrun the budget.
    while (steps < 1 || (end - start < budget && steps < 100000)) {
        inst.prevTime = inst.time;
        inst.time = inst.time + dt;
        solverStep(&inst);
        ++steps;
        end = now();
    }
    closeFluidInstance(&inst);
    t.timed = true;
    t.sampleSteps = steps;
    t.sampleSeconds = end - start;
    // Ten steps in 0.5 s at a scale of 4 give 0.2 s per step of the full grid.
    t.secondsPerStep = (end - start) / double(steps) * scale;
    return t;
}

Work precalcWork(const stability::FluidSettings &s, const Timing &t) {
    Work w;
    // Negative settings count as 0. The counts are 64-bit because 100000 frames of 100000 steps
    // would overflow an int.
    const std::int64_t frames = std::max(0, s.LastFrame), per = std::max(0, s.StepsPerFrame);
    w.steps = frames * per;
    w.nodes = nodesOf(s);
    w.seconds = double(w.steps) * t.secondsPerStep;
    w.what = "precalculation: " + std::to_string(frames) + " frames x " + std::to_string(per) + " steps";
    return w;
}

Work liveWork(const stability::FluidSettings &s, double fps, int a, int b, const Timing &t) {
    Work w;
    const stability::LiveSteps l = stability::liveSteps(s, fps, a, b);
    // A played back surface needs no solver steps; announce skips such an object when the work is
    // live.
    const std::int64_t frames = l.playback ? 0 : std::int64_t(l.steps.size());
    w.steps = frames * std::max(0, s.StepsPerFrame);
    w.nodes = nodesOf(s);
    w.seconds = double(w.steps) * t.secondsPerStep;
    w.what = "live frames " + std::to_string(a) + " to " + std::to_string(b) + ": " + std::to_string(frames) +
             " frames x " + std::to_string(std::max(0, s.StepsPerFrame)) + " steps";
    return w;
}

std::string describe(const Work &w, const Timing &t) {
    std::string line =
        w.what + " = " + std::to_string(w.steps) + " solver steps on " + std::to_string(w.nodes) + " nodes";
    if (w.steps == 0) return line;
    if (!t.timed) return line + ", time unknown (no buffers for the grid here)";
    return line + ", about " + duration(w.seconds) + " on this machine (estimated from " +
           std::to_string(t.sampleSteps) + " steps timed)";
}

Space spaceFor(const std::string &path) {
    Space sp;
    sp.path = path;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path, so the current folder is asked.
    if (folder.empty()) folder = ".";
    sp.folder = folder.string();
    std::error_code ec;
    const auto info = std::filesystem::space(folder, ec);
    // The standard library reports an unknown size as -1, which would otherwise read as a huge
    // free space.
    if (!ec && info.available != std::uintmax_t(-1)) {
        sp.freeKnown = true;
        sp.free = info.available;
    }
    return sp;
}

std::string describeFile(const std::string &what, const Space &sp, std::uint64_t size, bool &fits) {
    std::string line = what + " " + sp.path + ": " + bytes(size) + " (" + std::to_string(size) + " bytes), ";
    // Unknown free space leaves fits true, so no warning follows from it; a file exactly as large
    // as the free space fits too.
    fits = true;
    if (!sp.freeKnown) return line + "free space of " + sp.folder + " unknown";
    line += bytes(sp.free) + " free in " + sp.folder;
    if (size > sp.free) {
        fits = false;
        line += ": does not fit";
    }
    return line;
}

std::vector<std::string> checkLines(const stability::FluidSettings &s, double fps, int a, int b, int &warnings) {
    std::vector<std::string> out;
    const Timing t = timeSolver(s);
    out.push_back("estimate: " + describe(precalcWork(s, t), t));
    out.push_back("estimate: " + describe(liveWork(s, fps, a, b, t), t));
    bool fits = true;
    const std::uint64_t surface = (s.Flags & kFlagPrecalcSurface) ? stability::surfaceFileBytes(s) : 0;
    if (s.Flags & kFlagPrecalcSurface) {
        out.push_back("disk: " + describeFile("surface file", spaceFor(s.SurfaceFilename), surface, fits));
        if (!fits) {
            out.push_back("warning: the surface file " + std::string(s.SurfaceFilename) + " needs " + bytes(surface) +
                          ", more than is free where it goes");
            // Added to the caller's count, which is not reset here.
            ++warnings;
        }
    }
    // The velocity file grows with its events, whose number is not known here, so its line gives
    // the header and the cost per event instead of a total.
    const Space vel = spaceFor(s.VelocityFilename);
    out.push_back(
        "disk: velocity file " + vel.path + ": " + std::to_string(cache::kVelocityHeaderBytes) + " bytes and " +
        std::to_string(cache::kVelocityEventBytes) + " per event, " +
        (vel.freeKnown ? bytes(vel.free) + " free in " + vel.folder : "free space of " + vel.folder + " unknown"));
    return out;
}

void announce(const host::ModuleFile &module, const host::Scene &scene, const std::vector<std::string> &items,
              bool precalc, int a, int b) {
    for (const std::string &name : items) {
        const host::Item *item = scene.find(name);
        if (!item || !item->displacement || item->displacement->server != "WK_Ondara") continue;
        stability::FluidSettings s;
        std::vector<host::Message> boxes;
        std::string error;
        // An object whose settings do not load is passed over without a message, since this is
        // only an estimate.
        if (!stability::loadedSettings(module, scene, *item, s, boxes, error)) continue;
        const Timing t = timeSolver(s);
        const Work w = precalc ? precalcWork(s, t) : liveWork(s, scene.fps, a, b, t);
        if (w.steps == 0 && !precalc) continue; // played back: nothing to wait for
        std::string line = "ondara: estimate: " + name + ": " + describe(w, t);
        if (precalc && (s.Flags & kFlagPrecalcSurface)) {
            bool fits = true;
            line +=
                "; " + describeFile("surface file", spaceFor(s.SurfaceFilename), stability::surfaceFileBytes(s), fits);
        }
        progress::breakLine();
        std::fputs((line + "\n").c_str(), stderr);
    }
    std::fflush(stderr);
}

} // namespace estimate
