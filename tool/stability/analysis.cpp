/*
 * Works out how long a solver step may be for a fluid block's settings and holds the steps of the
 * precalculation and of live frames against it. stepBound reduces the settings to a cell area and
 * a damping range, and judge turns these and a step length into a verdict. The searches run the
 * same test backwards to propose a step count or a damping. analyse calls them in that order and
 * fills a Report, which describe only puts into words, so both need the same settings and scene
 * facts. Results travel through arguments and return values; no function keeps state between
 * calls.
 */
#include "tool/stability/analysis.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "host/numbers.h"
#include "plugin/settings/fields.h"

namespace stability {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Damping at or above this turns r = 1 - 0.001 d to -1 or below: flows
// change sign every step and never die out.
constexpr double kDampingCeiling = 2000.0;
// Live frames settle on their step within a few frames; the search for a
// StepsPerFrame looks at no more of them than this.
constexpr int kSearchFrames = 64;
// And the report at no more than this.
constexpr int kReportFrames = 4096;

// mu for the worst mode: g dt^2 (2 + 4 / L) / A.
double worstMu(double dt, double area) { return kGravity * dt * dt * kModeWeight / area; }

// Compares mu with 0.001 d itself, not dt with maxStep, so the rounding of maxStep's square root
// does not decide a step that lies right at the limit. A zero, negative or undefined dt counts as
// stable, which lets callers pass 0 for "no steps".
bool stableAt(const Bound &b, double dt) {
    if (!(dt > 0.0)) return true; // no step: nothing moves
    if (!b.analysable || b.maxStep <= 0.0) return false;
    return worstMu(dt, b.area) <= kDampingScale * b.leastDamping;
}

std::string fixed6(double v) { return host::formatFixed(v, 6); }

} // namespace

// Largest root modulus of z^2 - (1 - mu + r) z + (r + mu).
double rootModulus(double mu, double r) {
    const double t = 1.0 - mu + r;
    const double d = r + mu;
    const double disc = t * t - 4.0 * d;
    // A negative discriminant means a complex pair, whose modulus is the root of the product d; d
    // is above t * t / 4 here, so the square root is defined. With mu = 0.1 and r = 1, t is 1.9, d
    // is 1.1 and disc is -0.79, giving 1.0488: growth of almost 5% per step.
    if (disc < 0.0) return std::sqrt(d);
    const double s = std::sqrt(disc);
    // Both real roots are compared because t can be negative, and then t - s has the larger
    // modulus.
    return std::max(std::fabs((t + s) * 0.5), std::fabs((t - s) * 0.5));
}

std::string num(double v) { return host::formatGeneral(v, 6); }

bool parseSavedBlock(const std::vector<std::string> &lines, FluidSettings &s, std::string &error) {
    const int expected = fluidBlockLines(kFluidBlockVersion);
    if (int(lines.size()) < expected) {
        error = "the module saved " + std::to_string(lines.size()) + " lines, not " + std::to_string(expected);
        return false;
    }
    int version = 0;
    bool ok = lines::scanInt(lines[0].c_str(), &version);
    for (int k = 0; ok && k < kFluidFieldCount; ++k) {
        const SettingsField &f = kFluidFields[k];
        const std::string &line = lines[std::size_t(k) + 1];
        if (f.kind != FieldKind::Text) {
            ok = lines::scanField(line.c_str(), &s, f);
            continue;
        }
        // Save writes a text field whole after "KEY ", spaces and all.
        const auto space = line.find(' ');
        ok = space != std::string::npos;
        if (ok) {
            char *field = textField(&s, f);
            // Cut to kTextField - 1 characters so that the copy, which includes the closing zero,
            // takes at most kTextField bytes. A line that ends at its blank gives an empty text.
            const std::string text = line.substr(space + 1, kTextField - 1);
            std::memcpy(field, text.c_str(), text.size() + 1);
        }
    }
    if (!ok) {
        error = "the module's saved settings did not read back";
        return false;
    }
    return true;
}

// Works on a copy because computeGrid writes its results into the record it is given.
Grid deriveGrid(const FluidSettings &s) {
    FluidInstance g = s;
    computeGrid(&g);
    return Grid{g.nodesX, g.nodesZ, g.cellDX, g.cellDZ, g.edgeCellsX, g.edgeCellsZ};
}

// dampingAt takes the grid from the record, so the derived figures are put into a copy of the
// settings first. g has to come from deriveGrid on the same settings, or ramp and nodes do not
// belong together.
double nodeDamping(const FluidSettings &s, const Grid &g, int u, int v) {
    FluidInstance d = s;
    d.nodesX = g.nodesX;
    d.nodesZ = g.nodesZ;
    d.cellDX = g.cellDX;
    d.cellDZ = g.cellDZ;
    d.edgeCellsX = g.edgeCellsX;
    d.edgeCellsZ = g.edgeCellsZ;
    return dampingAt(&d, u, v);
}

// Each early return leaves analysable false, a reason set and maxStep 0, so stableAt then refuses
// every positive step. The size check comes first so that the grid is derived only for sizes the
// module accepts.
Bound stepBound(const FluidSettings &s) {
    Bound b;
    // The product is formed in 64 bits, so large settings cannot overflow it. 4095 x 4095 gives
    // 4096 * 4096 = 2^24 and passes; 4096 x 4095 gives 4097 * 4096 and is refused.
    if (s.GridX < 2 || s.GridZ < 2 ||
        std::int64_t(s.GridX + 1LL) * std::int64_t(s.GridZ + 1LL) > (std::int64_t(1) << 24)) {
        b.reason = "the module gives a grid of " + std::to_string(s.GridX) + " x " + std::to_string(s.GridZ) +
                   " points no buffers (2 to 4095 x 4095 points): the surface never moves";
        return b;
    }
    const Grid g = deriveGrid(s);
    b.area = g.cellDX * g.cellDZ;
    if (!std::isfinite(b.area) || !(b.area > 0.0)) {
        b.reason = "the cells measure " + num(g.cellDX) + " x " + num(g.cellDZ) +
                   ": the solver needs a positive, finite cell area (MaxX above MinX, MaxZ above MinZ)";
        return b;
    }
    if (!(s.Rho != 0.0) || !std::isfinite(s.Rho)) {
        b.reason = "Rho " + num(s.Rho) + " makes every flow a division by zero: the surface turns to non-numbers";
        return b;
    }
    // From here on maxStep may still end as 0. That is a result of its own: the grid is fine, but
    // its damping allows no stable step.
    b.analysable = true;

    // The damping is a ramp in min(fx, fz): its extremes are at the border
    // and at the nodes whose ramp is lowest or highest, so one pass along
    // each axis finds them without visiting every node.
    double lo = kInf, hi = -kInf;
    auto take = [&](double d) {
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    };
    // Without an edge zone one damping holds everywhere, so lowest and highest are the same.
    if (!(s.Edge > kEdgeThreshold)) {
        take(s.Damping);
    } else {
        take(s.EdgeDamping);
        // Inner nodes exist only with at least three nodes each way. On a smaller grid the loops
        // could leave the infinities in place, and the border value alone decides.
        if (g.nodesX >= 3 && g.nodesZ >= 3) {
            double fxLo = kInf, fxHi = -kInf, fzLo = kInf, fzHi = -kInf;
            for (int u = 1; u <= g.nodesX - 2; ++u) {
                const double f = edgeRamp(u, g.edgeCellsX, g.nodesX);
                fxLo = std::min(fxLo, f);
                fxHi = std::max(fxHi, f);
            }
            for (int v = 1; v <= g.nodesZ - 2; ++v) {
                const double f = edgeRamp(v, g.edgeCellsZ, g.nodesZ);
                fzLo = std::min(fzLo, f);
                fzHi = std::max(fzHi, f);
            }
            // Over all pairs, the lowest min(fx, fz) is the lower of the two minima and the
            // highest is the lower of the two maxima. With fx from 0.25 to 1 and fz from 0.5 to
            // 0.8 the ramp runs from 0.25 to 0.8. Damping is linear in f, so these two values give
            // its extremes.
            for (double f : {std::min(fxLo, fzLo), std::min(fxHi, fzHi)})
                take((s.Damping - s.EdgeDamping) * f + s.EdgeDamping);
        }
    }
    b.leastDamping = lo;
    b.mostDamping = hi;
    // Solves worstMu(dt) = 0.001 lo for dt. The finite test matters because std::min passes over
    // an undefined damping and leaves lo at infinity when nothing else was taken.
    if (lo > 0.0 && hi < kDampingCeiling && std::isfinite(lo))
        b.maxStep = std::sqrt(kDampingScale * lo * b.area / (kGravity * kModeWeight));
    return b;
}

// With no step, or no usable bound, ratio is 0 and growth a neutral 1, so products of growth are
// unaffected; stable still comes from stableAt.
Verdict judge(const Bound &b, double dt) {
    Verdict v;
    v.dt = dt;
    v.stable = stableAt(b, dt);
    if (!(dt > 0.0) || !b.analysable) {
        v.ratio = 0.0;
        v.growth = 1.0;
        return v;
    }
    v.ratio = b.maxStep > 0.0 ? dt / b.maxStep : kInf;
    const double mu = worstMu(dt, b.area);
    double g = 0.0;
    // Both ends of the damping range are tried, as low damping lets ripples grow and high damping
    // makes flows swing. |r| is the factor of a flow that no height difference drives: damping
    // 2500 gives r = -1.5, so growth is at least 1.5.
    for (double d : {b.leastDamping, b.mostDamping}) {
        const double r = 1.0 - kDampingScale * d;
        g = std::max({g, rootModulus(mu, r), std::fabs(r)});
    }
    v.growth = g;
    return v;
}

namespace {

// Replays only the clock of the live frames, time and prevTime, and notes the step length each
// frame would use; no heights are computed. That keeps it cheap enough for stepsForLive to call
// once per candidate count.
LiveSteps simulateLive(const FluidSettings &s, double fps, int a, int b, int steps, int maxFrames) {
    LiveSteps out;
    out.stepsPerFrame = steps;
    if (s.Flags & kFlagPlayback) {
        out.playback = true;
        return out;
    }
    if (s.FirstFrame > b) return out;
    // Frames before FirstFrame leave nothing behind that FirstFrame keeps.
    const long long start = std::max<long long>(a, s.FirstFrame);
    int frame = -1;
    double time = 0.0, prevTime = 0.0;
    int visited = 0;
    // Counts in long long so that ++fl cannot overflow when b is the largest int.
    for (long long fl = start; fl <= b && visited < maxFrames; ++fl, ++visited) {
        const int f = int(fl);
        const double T = double(f) / fps;
        if (f <= 0 || frame < 0 || frame > f) {
            time = 0.0;
            prevTime = 0.0;
        }
        frame = f;
        if (f < s.FirstFrame) continue;
        // FirstFrame sets both clocks to its own time and takes no step, so the frame after it
        // measures from there.
        if (f == s.FirstFrame) {
            prevTime = T;
            time = T;
            continue;
        }
        // Leaves before the division by steps below.
        if (steps == 0) {
            prevTime = time;
            continue;
        }
        // The gap runs from prevTime, which trails time by one step. At 25 fps with 4 steps from
        // frame 0, frame 1 takes 0.04 / 4 = 0.01 s and leaves prevTime at 0.03. Frame 2 then takes
        // (0.08 - 0.03) / 4 = 0.0125 s and frame 3 takes 0.010625 s, on the way back to 0.01.
        const double dt = (T - prevTime) / steps;
        if (dt < 0.0 || dt > s.MaxStep || std::isnan(dt)) {
            // Up to frame 0 every frame restarts anyway.
            if (!out.rejectedFrame && f > 0) {
                out.rejectedFrame = f;
                out.rejectedStep = dt;
            }
            // time stays where it is on a refused frame, so the gap keeps widening while frames
            // are refused.
            prevTime = time;
            continue;
        }
        // A zero gap over a negative count gives -0.0, which passes the test above, yet no solver
        // step is run.
        if (steps < 0) continue;
        if (!out.anyStep || dt > out.largest) {
            out.largest = dt;
            out.largestFrame = f;
        }
        out.anyStep = true;
        out.usual = dt;
        out.steps.push_back(dt);
        // Adds step by step so that the sums round as the module's do.
        if (steps <= 10000) {
            for (int k = 0; k < steps; ++k) {
                prevTime = time;
                time = time + dt;
            }
        } else {
            // Far more steps than any stable setting needs; the sums differ
            // from the module's by rounding only.
            time = time + double(steps - 1) * dt;
            // prevTime has to end one step behind time, as the loop leaves it, because the next
            // frame's dt is measured from it.
            prevTime = time;
            time = time + dt;
        }
    }
    return out;
}

} // namespace

// Multiplies growth to the power of stepsPerFrame over the frames beyond the bound. Frames within
// it count as 1, not as decay, so later calm does not offset earlier growth. Without any step the
// result is 1.
double transientGrowth(const Bound &b, const LiveSteps &l) {
    // A product of powers by squaring, not exp of a sum of logs: the C
    // library's exp and log differ between builds, and this is printed.
    double growth = 1.0;
    for (double dt : l.steps) {
        if (stableAt(b, dt)) continue;
        double g = judge(b, dt).growth, power = 1.0;
        // Each set bit of n multiplies in the matching square: for n = 5, binary 101, power takes
        // g and then g^4. A negative count becomes 0 and leaves power at 1.
        for (unsigned n = unsigned(std::max(l.stepsPerFrame, 0)); n; n >>= 1, g *= g)
            if (n & 1) power *= g;
        growth *= power;
    }
    return growth;
}

namespace {

// The same two conditions as Report::liveUnstable, turned round, so a suggested count passes the
// test that raised the warning. Frames that take no step count as stable.
bool liveStable(const Bound &b, const LiveSteps &l) {
    return !l.anyStep || (stableAt(b, l.usual) && transientGrowth(b, l) <= kTransientGrowth);
}

} // namespace

// The longest step, the settled step and the first refusal therefore speak for at most
// kReportFrames frames, counted from a or FirstFrame, whichever is later.
LiveSteps liveSteps(const FluidSettings &s, double fps, int a, int b, int steps) {
    return simulateLive(s, fps, a, b, steps, kReportFrames);
}

// Kept as two divisions, since 1 / (fps * steps) can round differently and tip a step that lies
// right at the limit.
double precalcStep(double fps, int steps) {
    const double frameDuration = 1.0 / fps;
    return frameDuration / steps;
}

std::optional<int> stepsForPrecalc(const FluidSettings &s, double fps) {
    const Bound b = stepBound(s);
    if (!b.analysable || b.maxStep <= 0.0) return std::nullopt;
    // A first guess that the loops below correct with the exact test, as rounding can put it off
    // by one. At 25 fps and a maxStep of 0.015 s, 0.04 / 0.015 = 2.67 gives 3; two steps of 0.02 s
    // would be too long, so 3 stays.
    const double want = std::ceil((1.0 / fps) / b.maxStep);
    // Written as a negation so that an undefined value is turned away too, before the cast to int,
    // which is not defined for values out of range.
    if (!(want < double(INT_MAX))) return std::nullopt;
    int n = std::max(1, int(want));
    while (n > 1 && stableAt(b, precalcStep(fps, n - 1))) --n;
    while (!stableAt(b, precalcStep(fps, n))) {
        if (n == INT_MAX) return std::nullopt;
        ++n;
    }
    return n;
}

// Has no closed formula because the first frames' steps depend on the steps before them, so each
// candidate count is replayed and tested.
std::optional<int> stepsForLive(const FluidSettings &s, double fps, int a, int b) {
    const Bound bound = stepBound(s);
    if (!bound.analysable || bound.maxStep <= 0.0) return std::nullopt;
    auto ok = [&](int n) { return liveStable(bound, simulateLive(s, fps, a, b, n, kSearchFrames)); };
    // Live steps are never shorter than the precalculation's for long; start
    // there, double until stable, then close in.
    int lo = stepsForPrecalc(s, fps).value_or(1);
    if (lo > 1) --lo;
    if (ok(lo)) {
        while (lo > 1 && ok(lo - 1)) --lo;
        return lo;
    }
    // Held in long long so that doubling cannot overflow before it is capped at INT_MAX.
    long long hi = lo;
    while (!ok(int(hi))) {
        if (hi >= INT_MAX) return std::nullopt;
        lo = int(hi);
        hi = std::min<long long>(hi * 2, INT_MAX);
    }
    // ok(hi), !ok(lo)
    int h = int(hi);
    // Halves the range while lo fails and h passes, taking it that counts above a stable one are
    // stable too. If 5 fails, 10 passes and 8 is the least, it tries 7 (fails), then 8 (passes),
    // and stops with h = 8.
    while (h - lo > 1) {
        const int mid = lo + (h - lo) / 2;
        (ok(mid) ? h : lo) = mid;
    }
    return h;
}

std::optional<double> dampingFor(const FluidSettings &s, double dt) {
    const Bound b = stepBound(s);
    if (!b.analysable || !(dt > 0.0)) return std::nullopt;
    const double need = worstMu(dt, b.area) / kDampingScale;
    if (!(need < kDampingCeiling)) return std::nullopt;
    // Rounded up to the six decimals the block stores, since rounding down would fall short: a
    // need of 12.3456781 becomes 12.345679.
    double d = std::ceil(need * 1e6) / 1e6;
    // Rounding can still leave the first value a hair too low, so it is raised by one last decimal
    // at a time, at most 16 values in all.
    for (int tries = 0; tries < 16; ++tries, d += 1e-6) {
        // The value the module holds after the block has been written and read.
        double held = 0.0;
        host::parseDouble(fixed6(d).c_str(), held);
        if (!(held < kDampingCeiling)) return std::nullopt;
        FluidSettings t = s;
        t.Damping = held;
        // A lower EdgeDamping would remain the least damping and decide the bound, so it is raised
        // along with Damping; a higher one is kept.
        if (t.Edge > kEdgeThreshold) t.EdgeDamping = std::max(t.EdgeDamping, held);
        const Bound tb = stepBound(t);
        // The changed settings go through the full bound again. maxStep above 0 also rules out a
        // kept EdgeDamping of 2000 or more, which no value of Damping can mend.
        if (tb.maxStep > 0.0 && stableAt(tb, dt) && tb.leastDamping >= held) return held;
    }
    return std::nullopt;
}

// One record per frame after the first, counted from 0 when FirstFrame is negative: frames 0 to
// 100 give 100 records. An empty or reversed range gives 0.
std::uint64_t surfaceRecords(const FluidSettings &s) {
    const long long n = (long long)s.LastFrame - std::max(s.FirstFrame, 0);
    return n > 0 ? std::uint64_t(n) : 0;
}

// A record is 4 bytes and 8 more per point: 64 x 64 points make 4 + 8 * 4096 = 32772 bytes, so 100
// records take 3277200 bytes after the header. Negative grid sizes count as 0.
std::uint64_t surfaceFileBytes(const FluidSettings &s) {
    const std::uint64_t points = std::uint64_t(std::max(s.GridX, 0)) * std::uint64_t(std::max(s.GridZ, 0));
    return std::uint64_t(cache::kSurfaceHeaderBytes) + surfaceRecords(s) * (4 + 8 * points);
}

double divergenceLimit(const FluidSettings &s, double largestScaleX) {
    const double extent = std::max(std::fabs(s.MaxX - s.MinX), std::fabs(s.MaxZ - s.MinZ));
    const double held = std::fabs(s.EffectorStrength) * std::fabs(largestScaleX) / (std::fabs(s.Rho) * kGravity);
    double base = 1.0;
    if (std::isfinite(extent)) base = std::max(base, extent);
    // With Rho 0 and a strength above 0, held is infinite and so is the limit, which no finite
    // height passes; 0 / 0 is undefined and leaves base alone. For an extent of 10, held of 2.5
    // and WaveScale 2 the limit is 100 * 10 * 2 = 2000.
    if (std::isfinite(held))
        base = std::max(base, held);
    else if (!std::isnan(held))
        return kInf;
    const double scale = std::isfinite(s.WaveScale) ? std::max(1.0, std::fabs(s.WaveScale)) : 1.0;
    return 100.0 * base * scale;
}

namespace {

// Growth per step as a percentage: 1.0997 is 9.97%.
std::string percent(double growth) { return host::formatGeneral((growth - 1.0) * 100.0, 3) + "%"; }

std::string growthText(const Verdict &v) { return "the finest ripples grow by " + percent(v.growth) + " per step"; }

} // namespace

// Takes the figures and verdicts first, then words the warnings from them. Suggestions are
// searched for only where steps are unstable and stay empty otherwise, which describe relies on to
// leave them out.
Report analyse(const FluidSettings &s, const SceneFacts &facts) {
    Report r;
    r.bound = stepBound(s);
    r.records = surfaceRecords(s);
    r.surfaceBytes = surfaceFileBytes(s);
    r.limit = divergenceLimit(s, facts.largestScaleX);

    const int steps = s.StepsPerFrame;
    // A step of 0 is judged stable, so a StepsPerFrame of 0 or less brings only its own warning
    // below and not one about unstable steps.
    r.precalc = judge(r.bound, steps > 0 ? precalcStep(facts.fps, steps) : 0.0);
    r.live = liveSteps(s, facts.fps, facts.firstVisited, facts.lastVisited);
    r.liveVerdict = judge(r.bound, r.live.anyStep ? r.live.usual : 0.0);
    if (r.bound.analysable) r.liveTransient = transientGrowth(r.bound, r.live);

    auto both = [&](const std::string &w) {
        r.warnings.push_back(w);
        r.precalcWarnings.push_back(w);
        r.liveWarnings.push_back(w);
    };

    if (steps <= 0)
        both("StepsPerFrame " + std::to_string(steps) + ": no solver steps are taken, the surface never moves");
    // Without a bound every positive step is judged unstable, so the reason is given once and the
    // advice on steps and damping is passed over.
    if (!r.bound.analysable) {
        both(r.bound.reason);
    } else {
        // A maxStep of 0 means the damping itself is at fault; no step count can help then, and
        // only a damping is proposed.
        const bool stepsHelp = r.bound.maxStep > 0.0;
        // d must hold a value here; both uses in advice test it first. EdgeDamping is named only
        // when it lies below the proposed value, the case in which dampingFor raises it too.
        auto damping = [&](const std::optional<double> &d) {
            const bool edge = s.Edge > kEdgeThreshold && s.EdgeDamping < *d;
            return std::string(edge ? "Damping and EdgeDamping " : "Damping ") + fixed6(*d) + " or more";
        };
        // What makes steps of length dt stable, for the warning.
        auto advice = [&](const std::optional<int> &n, const std::optional<double> &d) {
            std::string a;
            if (!stepsHelp) {
                a = r.bound.leastDamping <= 0.0
                        ? "with damping " + num(r.bound.leastDamping) + " no step length is stable"
                        : "damping " + num(r.bound.mostDamping) + " (2000 or more) reverses every flow each step";
                if (d) a += "; " + damping(d) + " makes these steps stable";
                return a;
            }
            a = n ? "StepsPerFrame " + std::to_string(*n) + " or more makes them stable"
                  : std::string("no StepsPerFrame makes them stable");
            if (d) a += " (or " + damping(d) + ")";
            return a;
        };
        auto limitText = [&](const Verdict &v) {
            return stepsHelp ? " (" + num(v.ratio) + " times the limit " + num(r.bound.maxStep) + " s)" : std::string();
        };
        if (!r.precalc.stable) {
            if (stepsHelp) r.precalcSteps = stepsForPrecalc(s, facts.fps);
            r.precalcDamping = dampingFor(s, r.precalc.dt);
            const std::string w = "precalculation steps of " + num(r.precalc.dt) + " s are unstable" +
                                  limitText(r.precalc) + ": " + growthText(r.precalc) + "; " +
                                  advice(r.precalcSteps, r.precalcDamping);
            r.warnings.push_back(w);
            r.precalcWarnings.push_back(w);
        }
        if (r.liveUnstable()) {
            if (stepsHelp) r.liveSteps = stepsForLive(s, facts.fps, facts.firstVisited, facts.lastVisited);
            // The least damping for the settled step, unless the first frames
            // then still grow the ripples too much.
            r.liveDamping = dampingFor(s, r.live.usual);
            if (r.liveDamping) {
                FluidSettings t = s;
                t.Damping = *r.liveDamping;
                if (t.Edge > kEdgeThreshold) t.EdgeDamping = std::max(t.EdgeDamping, *r.liveDamping);
                // The recorded steps can be used again with the new damping, because step lengths
                // depend on frames, StepsPerFrame and MaxStep, not on damping.
                if (transientGrowth(stepBound(t), r.live) > kTransientGrowth) r.liveDamping.reset();
            }
            // Damping that suits the longest step puts all recorded steps within the bound, so no
            // early growth is left. It can still come back empty, and the advice then leaves
            // damping out.
            if (!r.liveDamping) r.liveDamping = dampingFor(s, r.live.largest);
            std::string w;
            if (!r.liveVerdict.stable) {
                w = "live steps of " + num(r.live.usual) + " s are unstable" + limitText(r.liveVerdict) + ": " +
                    growthText(r.liveVerdict);
            } else {
                // Settled steps are fine; the first frames' are not.
                const Verdict longest = judge(r.bound, r.live.largest);
                w = "live steps of up to " + num(r.live.largest) + " s (frame " + std::to_string(r.live.largestFrame) +
                    ")" + limitText(longest) + " make the finest ripples grow " + num(r.liveTransient) +
                    "-fold before the steps settle";
            }
            w += "; " + advice(r.liveSteps, r.liveDamping);
            r.warnings.push_back(w);
            r.liveWarnings.push_back(w);
        }
    }
    // Stands outside the branch above because a refusal follows from the frame times alone and is
    // told even when no bound is known.
    if (r.live.rejectedFrame) {
        std::string w = "live frame " + std::to_string(*r.live.rejectedFrame) + " asks for steps of " +
                        num(r.live.rejectedStep) + " s, ";
        w += std::isnan(r.live.rejectedStep) || r.live.rejectedStep < 0.0 ? std::string("which the module refuses")
                                                                          : "above MaxStep " + num(s.MaxStep) + " s";
        w += ": from that frame on the live surface stands still";
        r.warnings.push_back(w);
        r.liveWarnings.push_back(w);
    }

    // This warning and those after it go only to the full list, not to the ones for precalculation
    // or live frames.
    if (facts.effectorMatches > kMaxEffectors)
        r.warnings.push_back(std::to_string(facts.effectorMatches) + " object items match the prefix \"" + s.Prefix +
                             "\": only the first " + std::to_string(kMaxEffectors) + " press on the surface");

    const std::uint64_t expected = std::uint64_t(std::max(s.GridX, 0)) * std::uint64_t(std::max(s.GridZ, 0));
    if (!facts.hasPoints) {
        r.warnings.push_back("the object has no points to displace");
    } else {
        if (facts.pointCount != expected)
            r.warnings.push_back("the object has " + std::to_string(facts.pointCount) + " points, the grid " +
                                 std::to_string(s.GridX) + " x " + std::to_string(s.GridZ) + " = " +
                                 std::to_string(expected));
        const Grid g = deriveGrid(s);
        // A thousandth of a cell covers float points and six-decimal settings.
        const double tol = 1e-3 * std::min(std::fabs(g.cellDX), std::fabs(g.cellDZ));
        // The negated comparison makes an undefined coordinate count as off. Cells of 0.5 x 0.25
        // allow a difference of 0.00025; when the cells are not finite, only an exact match
        // passes.
        auto off = [&](double a, double b) { return !(std::fabs(a - b) <= (std::isfinite(tol) ? tol : 0.0)); };
        if (off(facts.pointMinX, s.MinX) || off(facts.pointMaxX, s.MaxX) || off(facts.pointMinZ, s.MinZ) ||
            off(facts.pointMaxZ, s.MaxZ))
            r.warnings.push_back("the points span X " + num(facts.pointMinX) + " to " + num(facts.pointMaxX) + ", Z " +
                                 num(facts.pointMinZ) + " to " + num(facts.pointMaxZ) + "; the grid X " + num(s.MinX) +
                                 " to " + num(s.MaxX) + ", Z " + num(s.MinZ) + " to " + num(s.MaxZ));
    }
    return r;
}

// Judges nothing anew: apart from the grid, which it derives again for the cell sizes, the figures
// come from r, s and facts as they stand.
std::vector<std::string> describe(const FluidSettings &s, const SceneFacts &facts, const Report &r) {
    std::vector<std::string> out;
    const Grid g = deriveGrid(s);
    out.push_back(
        "grid " + std::to_string(s.GridX) + " x " + std::to_string(s.GridZ) + " points, cells " + num(g.cellDX) +
        " x " + num(g.cellDZ) + ", Damping " + num(s.Damping) +
        (s.Edge > kEdgeThreshold ? ", EdgeDamping " + num(s.EdgeDamping) + " over " + num(s.Edge) : std::string()));
    if (r.bound.analysable) {
        if (r.bound.maxStep > 0.0)
            out.push_back("stable steps: up to " + num(r.bound.maxStep) + " s (least damping " +
                          num(r.bound.leastDamping) + ")");
        else
            out.push_back("stable steps: none (damping " + num(r.bound.leastDamping) + " to " +
                          num(r.bound.mostDamping) + ")");
    } else {
        out.push_back("stable steps: not known: " + r.bound.reason);
    }
    // Leaves the verdict out without a bound, since the line before has given the reason, and
    // drops the ratio when there is no limit to measure against.
    auto verdictText = [&](const Verdict &v) -> std::string {
        if (!r.bound.analysable) return "";
        if (!(v.dt > 0.0)) return ": no steps";
        std::string t = r.bound.maxStep > 0.0 ? ", " + num(v.ratio) + " x the limit" : std::string();
        return t + (v.stable ? ": stable" : ": UNSTABLE (+" + percent(v.growth) + " per step)");
    };
    const int steps = s.StepsPerFrame;
    out.push_back("precalculation: " + std::to_string(steps) + " steps per frame at " + num(facts.fps) +
                  " fps, steps of " + (steps > 0 ? num(r.precalc.dt) + " s" : std::string("none")) +
                  verdictText(r.precalc) +
                  (r.precalcSteps ? "; stable from StepsPerFrame " + std::to_string(*r.precalcSteps) : std::string()));
    // A settled step can be stable while the first frames still grow the ripples too much. That
    // case gets words of its own, as the verdict alone would read "stable".
    std::string live =
        "live frames " + std::to_string(facts.firstVisited) + " to " + std::to_string(facts.lastVisited) + ": ";
    if (r.live.playback)
        live += "none (Flags bit 0: the surface is played back from " + std::string(s.SurfaceFilename) + ")";
    else if (!r.live.anyStep)
        live += "no steps";
    else
        live += "steps of " + num(r.live.usual) + " s" + verdictText(r.liveVerdict) + "; the longest " +
                num(r.live.largest) + " s (frame " + std::to_string(r.live.largestFrame) + ")" +
                (r.liveVerdict.stable && r.liveUnstable()
                     ? ", but the first frames grow the ripples " + num(r.liveTransient) + "-fold"
                     : std::string()) +
                (r.liveSteps ? "; stable from StepsPerFrame " + std::to_string(*r.liveSteps) : std::string());
    out.push_back(live);
    // Count and size come from the settings alone, so they are shown even when the file will not
    // be written, with a note saying so.
    out.push_back(
        "surface file " + std::string(s.SurfaceFilename) + ": " + std::to_string(r.records) + " records, " +
        std::to_string(r.surfaceBytes) + " bytes" +
        ((s.Flags & kFlagPrecalcSurface) ? std::string() : std::string(" (not written: Precalculate Surface is off)")));
    out.push_back(
        "velocity file " + std::string(s.VelocityFilename) + ": " +
        std::to_string(std::uint64_t(cache::kVelocityHeaderBytes)) + "-byte header, then " +
        std::to_string(std::uint64_t(cache::kVelocityEventBytes)) + " bytes per event" +
        ((s.Flags & kFlagRecordVelocities) ? std::string() : std::string(" (no events: Record Velocities is off)")));
    out.push_back("effectors: " + std::to_string(facts.effectorMatches) + " object item" +
                  (facts.effectorMatches == 1 ? "" : "s") + " named \"" + s.Prefix + "...\"" +
                  (facts.effectorMatches == 0 ? std::string(": nothing moves the surface") : std::string()));
    out.push_back("runs stop when a height passes " + num(r.limit));
    return out;
}

} // namespace stability
