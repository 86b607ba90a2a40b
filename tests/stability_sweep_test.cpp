// The step bound of tool/stability.h against the solver itself: each case
// starts the real updateFlows/updateHeights from a small bump and measures
// how the surface's departure from its mean level grows or shrinks per
// step late in the run, where the slowest mode dominates.
//
// The quick table runs with every test run. The full sweep behind
// docs/stability.md runs on request (it takes a few minutes):
//   tests/stability_sweep_test --gtest_also_run_disabled_tests
//       --gtest_filter='*FullSweep*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/solver.h"

#include "tool/stability/scene.h"
#include "plugin/fluid_handler.h"

namespace {

struct Case {
    const char *name;
    int grid;            // points per side
    double cellX, cellZ; // spacing
    double damping;
    double edgeDamping = 10.0;
    double edge = 0.0;
    // Step: `ratio` times the predicted limit, or `dt` seconds when ratio is 0.
    double ratio = 0.0;
    double dt = 0.0;
    int steps = 2000;
};

stability::FluidSettings settingsOf(const Case &c) {
    stability::FluidSettings s;
    s.GridX = s.GridZ = c.grid;
    s.MinX = s.MinZ = 0.0;
    s.MaxX = c.cellX * (c.grid - 1);
    s.MaxZ = c.cellZ * (c.grid - 1);
    s.Damping = c.damping;
    s.EdgeDamping = c.edgeDamping;
    s.Edge = c.edge;
    return s;
}

// The step a case runs at: a ratio is taken against the bound of the
// uniform damping (or, when it has none, of Damping 1).
double stepOf(const Case &c) {
    if (c.ratio == 0.0) return c.dt;
    stability::FluidSettings s = settingsOf(c);
    stability::Bound b = stability::stepBound(s);
    if (!(b.maxStep > 0.0)) {
        s.Damping = s.EdgeDamping = 1.0;
        b = stability::stepBound(s);
    }
    return c.ratio * b.maxStep;
}

struct Observation {
    double largest = 0.0; // largest |height| after the last step
    double growth = 0.0;  // per step, late in the run
    bool grows = false;
    bool nonFinite = false; // some height overflowed
};

Observation observe(const Case &c, double dt) {
    const char *error = nullptr;
    auto *inst = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
    EXPECT_NE(inst, nullptr);
    const stability::FluidSettings s = settingsOf(c);
    inst->GridX = s.GridX;
    inst->GridZ = s.GridZ;
    inst->MinX = s.MinX;
    inst->MaxX = s.MaxX;
    inst->MinZ = s.MinZ;
    inst->MaxZ = s.MaxZ;
    inst->Damping = s.Damping;
    inst->EdgeDamping = s.EdgeDamping;
    inst->Edge = s.Edge;
    computeGrid(inst);
    allocateBuffers(inst);
    const std::size_t nx = std::size_t(inst->nodesX), n = nx * std::size_t(inst->nodesZ);
    std::fill(inst->pressure, inst->pressure + n, 0.0);
    // A bump of 1 mm on one node holds every mode of the grid.
    inst->height[(n / nx / 2) * nx + nx / 2] = 1e-3;

    auto spread = [&] {
        double mean = 0.0;
        for (std::size_t i = 0; i < n; ++i) mean += inst->height[i];
        mean /= double(n);
        double sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) sq += (inst->height[i] - mean) * (inst->height[i] - mean);
        return std::sqrt(sq / double(n));
    };
    // Envelopes over two windows at the end, each longer than the slowest
    // oscillation; their ratio gives the growth per step. A run whose
    // departure has died down to rounding noise ends there.
    std::vector<double> history;
    history.reserve(std::size_t(c.steps));
    Observation o;
    for (int k = 0; k < c.steps; ++k) {
        inst->prevTime = inst->time;
        inst->time = inst->time + dt;
        updateFlows(inst);
        updateHeights(inst);
        const double d = spread();
        if (!std::isfinite(d)) {
            o.grows = true;
            o.nonFinite = true;
            o.growth = std::numeric_limits<double>::infinity();
            break;
        }
        if (d < 1e-15) break;
        history.push_back(d);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(inst->height[i]))
            o.largest = std::max(o.largest, std::fabs(inst->height[i]));
        else
            o.nonFinite = true;
    }
    if (!o.grows) {
        const std::size_t end = history.size();
        const std::size_t window = std::min<std::size_t>(std::max(100, c.steps / 10), end / 2);
        double early = 0.0, late = 0.0;
        for (std::size_t k = end - 2 * window; k < end - window; ++k) early = std::max(early, history[k]);
        for (std::size_t k = end - window; k < end; ++k) late = std::max(late, history[k]);
        o.growth = window > 0 ? std::pow(late / early, 1.0 / double(window)) : 0.0;
        o.grows = o.growth > 1.0;
    }
    fluidDestroy(inst);
    return o;
}

// Largest eigenvalue of the grid's link Laplacian (axis links 1, diagonals
// 1 / 1.414213562), by power iteration: the finite grid's own limit is the
// closed-form one times sqrt(weight on an unbounded grid / this).
double finiteGridWeight(int nodesX, int nodesZ) {
    const int du[4] = {1, 1, 1, 0}, dv[4] = {1, 0, -1, -1};
    const double w[4] = {1.0 / kDiagonalLength, 1.0, 1.0 / kDiagonalLength, 1.0};
    const std::size_t n = std::size_t(nodesX) * std::size_t(nodesZ);
    std::vector<double> x(n), y(n);
    for (int v = 0; v < nodesZ; ++v)
        for (int u = 0; u < nodesX; ++u)
            x[std::size_t(v) * nodesX + u] = ((u % 2) ? -1.0 : 1.0) * (1.0 + 0.01 * std::sin(0.37 * u + 1.3 * v));
    double lambda = 0.0;
    for (int it = 0; it < 20000; ++it) {
        std::fill(y.begin(), y.end(), 0.0);
        for (int v = 0; v < nodesZ; ++v)
            for (int u = 0; u < nodesX; ++u)
                for (int k = 0; k < 4; ++k) {
                    const int tu = u + du[k], tv = v + dv[k];
                    if (tu >= nodesX || tv < 0 || tv >= nodesZ) continue;
                    const std::size_t a = std::size_t(v) * nodesX + u, b = std::size_t(tv) * nodesX + tu;
                    const double d = w[k] * (x[a] - x[b]);
                    y[a] += d;
                    y[b] -= d;
                }
        double num = 0.0, den = 0.0, norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            num += x[i] * y[i];
            den += x[i] * x[i];
            norm += y[i] * y[i];
        }
        lambda = num / den;
        norm = std::sqrt(norm);
        for (std::size_t i = 0; i < n; ++i) x[i] = y[i] / norm;
    }
    return lambda;
}

// Cases well clear of the bound, as the quick table; growth past 1 +- 1e-3
// per step shows within a few thousand steps.
const Case kQuick[] = {
    {"damping 100, 0.9 x limit", 24, 0.05, 0.05, 100.0, 10.0, 0.0, 0.9, 0.0, 3000},
    {"damping 100, 1.1 x limit", 24, 0.05, 0.05, 100.0, 10.0, 0.0, 1.1, 0.0, 3000},
    {"damping 10, 0.9 x limit", 24, 0.05, 0.05, 10.0, 10.0, 0.0, 0.9, 0.0, 10000},
    {"damping 10, 1.1 x limit", 24, 0.05, 0.05, 10.0, 10.0, 0.0, 1.1, 0.0, 10000},
    {"cells 0.05 x 0.1, 0.9 x limit", 24, 0.05, 0.1, 100.0, 10.0, 0.0, 0.9, 0.0, 3000},
    {"cells 0.05 x 0.1, 1.1 x limit", 24, 0.05, 0.1, 100.0, 10.0, 0.0, 1.1, 0.0, 3000},
    {"border damped more, 0.9 x limit", 24, 0.05, 0.05, 10.0, 100.0, 0.3, 0.9, 0.0, 10000},
    {"border damped more, 1.1 x limit", 24, 0.05, 0.05, 10.0, 100.0, 0.3, 1.1, 0.0, 10000},
    {"pond cells at 10 steps of 1/30 s", 30, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, 1.0 / 300.0, 300},
    {"pond cells, 0.5 x limit", 30, 0.05, 0.05, 1.0, 10.0, 0.0, 0.5, 0.0, 3000},
    {"no damping", 24, 0.05, 0.05, 0.0, 10.0, 0.0, 0.0, 0.001, 2000},
    {"negative damping", 24, 0.05, 0.05, -5.0, 10.0, 0.0, 0.0, 0.0002, 3000},
    {"damping 2500 reverses flows", 24, 0.05, 0.05, 2500.0, 10.0, 0.0, 0.0, 0.0001, 300},
};

} // namespace

TEST(StabilitySweep, PredictionMatchesTheSolver) {
    for (const Case &c : kQuick) {
        SCOPED_TRACE(c.name);
        const double dt = stepOf(c);
        const stability::Verdict v = stability::judge(stability::stepBound(settingsOf(c)), dt);
        const Observation o = observe(c, dt);
        EXPECT_EQ(!v.stable, o.grows) << "dt " << dt << ": predicted " << (v.stable ? "stable" : "unstable")
                                      << " (growth " << v.growth << "), observed growth " << o.growth
                                      << ", largest height " << o.largest;
        if (!v.stable && std::isfinite(o.growth) && c.edge == 0.0 && c.damping > 0.0 && c.damping < 2000.0) {
            // Uniform damping: the observed growth is the worst mode's root,
            // with the finite grid's own largest weight in place of 4 + 8 / L.
            const stability::Grid g = stability::deriveGrid(settingsOf(c));
            const double mu = kGravity * dt * dt * (finiteGridWeight(g.nodesX, g.nodesZ) / 2.0) / (g.cellDX * g.cellDZ);
            // Neighbouring modes grow almost as fast and blur the measure a little.
            const double excess = stability::rootModulus(mu, 1.0 - 0.001 * c.damping) - 1.0;
            EXPECT_NEAR(o.growth - 1.0, excess, 0.1 * excess);
        }
    }
}

TEST(StabilitySweep, TheDefaultPondBlowsUpAndItsSuggestedStepDoesNot) {
    // The 200 x 200 pond's cells at 30 fps: 10 steps per frame grow the bump
    // past a million-fold within a second of simulated time; the suggested
    // 146 keep it below the bump it started from.
    stability::FluidSettings s = settingsOf({"pond", 200, 0.05, 0.05, 1.0});
    const auto steps = stability::stepsForPrecalc(s, 30.0);
    ASSERT_TRUE(steps.has_value());
    EXPECT_EQ(*steps, 146);

    const Case fast{"pond cells", 40, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, 1.0 / 300.0, 300};
    EXPECT_GT(observe(fast, fast.dt).largest, 1e3);
    const Case slow{"pond cells", 40, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, stability::precalcStep(30.0, *steps), 4380};
    const Observation o = observe(slow, slow.dt);
    EXPECT_FALSE(o.grows) << o.growth;
    EXPECT_LT(o.largest, 1e-3);
}

TEST(StabilitySweep, TheSuggestedStepsPerFrameIsTheEdgeOnTheSolver) {
    // Damping 100 puts the edge between 14 (1.036 x the limit) and 15 steps
    // per frame (0.967 x) at 30 fps, far enough apart to see in 3000 steps.
    const Case c{"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 0.0, 0.0, 3000};
    const auto steps = stability::stepsForPrecalc(settingsOf(c), 30.0);
    ASSERT_TRUE(steps.has_value());
    ASSERT_EQ(*steps, 15);
    const Observation at = observe(c, stability::precalcStep(30.0, *steps));
    const Observation below = observe(c, stability::precalcStep(30.0, *steps - 1));
    EXPECT_FALSE(at.grows) << at.growth;
    EXPECT_TRUE(below.grows) << below.growth;
    EXPECT_GT(below.largest, 1e3 * at.largest);
}

// ---- The full sweep for docs/stability.md ----------------------------------

namespace {

const Case kFull[] = {
    {"pond, 10 steps per frame", 200, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, 1.0 / 300.0, 600},
    {"pond, 145 steps per frame", 200, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, (1.0 / 30.0) / 145, 8760},
    {"pond, 146 steps per frame", 200, 0.05, 0.05, 1.0, 10.0, 0.0, 0.0, (1.0 / 30.0) / 146, 8760},
    {"default 4 x 4", 4, 1.0, 1.0, 1.0, 10.0, 0.0, 0.9, 0.0, 200000},
    {"default 4 x 4", 4, 1.0, 1.0, 1.0, 10.0, 0.0, 1.03, 0.0, 200000},
    {"default 4 x 4", 4, 1.0, 1.0, 1.0, 10.0, 0.0, 1.1, 0.0, 200000},
    {"damping 1", 20, 0.05, 0.05, 1.0, 10.0, 0.0, 0.9, 0.0, 200000},
    {"damping 1", 20, 0.05, 0.05, 1.0, 10.0, 0.0, 0.97, 0.0, 200000},
    {"damping 1", 20, 0.05, 0.05, 1.0, 10.0, 0.0, 1.03, 0.0, 200000},
    {"damping 1", 20, 0.05, 0.05, 1.0, 10.0, 0.0, 1.1, 0.0, 200000},
    {"damping 10", 40, 0.05, 0.05, 10.0, 10.0, 0.0, 0.9, 0.0, 40000},
    {"damping 10", 40, 0.05, 0.05, 10.0, 10.0, 0.0, 0.97, 0.0, 40000},
    {"damping 10", 40, 0.05, 0.05, 10.0, 10.0, 0.0, 1.03, 0.0, 40000},
    {"damping 10", 40, 0.05, 0.05, 10.0, 10.0, 0.0, 1.1, 0.0, 40000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 0.5, 0.0, 20000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 0.9, 0.0, 20000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 0.99, 0.0, 20000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 1.01, 0.0, 20000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 1.1, 0.0, 20000},
    {"damping 100", 40, 0.05, 0.05, 100.0, 10.0, 0.0, 2.0, 0.0, 20000},
    {"cells 0.05 x 0.1", 40, 0.05, 0.1, 10.0, 10.0, 0.0, 0.97, 0.0, 40000},
    {"cells 0.05 x 0.1", 40, 0.05, 0.1, 10.0, 10.0, 0.0, 1.03, 0.0, 40000},
    {"border 10, inside 1", 40, 0.05, 0.05, 1.0, 10.0, 0.3, 0.9, 0.0, 100000},
    {"border 10, inside 1", 40, 0.05, 0.05, 1.0, 10.0, 0.3, 1.1, 0.0, 100000},
    {"border 10, inside 100", 40, 0.05, 0.05, 100.0, 10.0, 0.3, 1.1, 0.0, 40000},
    {"border 10, inside 100", 40, 0.05, 0.05, 100.0, 10.0, 0.3, 1.5, 0.0, 40000},
    {"no damping", 20, 0.05, 0.05, 0.0, 10.0, 0.0, 0.5, 0.0, 60000},
    {"damping -1", 20, 0.05, 0.05, -1.0, 10.0, 0.0, 0.5, 0.0, 60000},
    {"damping 2500", 20, 0.05, 0.05, 2500.0, 10.0, 0.0, 0.0, 0.0001, 300},
};

} // namespace

TEST(StabilitySweep, DISABLED_FullSweep) {
    std::printf("| case | points | cells | Damping | border | dt (s) | dt / limit | grid's own turn | predicted | "
                "predicted growth per step | steps | largest height | observed growth per step | observed |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Case &c : kFull) {
        const stability::FluidSettings s = settingsOf(c);
        const stability::Bound b = stability::stepBound(s);
        const double dt = stepOf(c);
        const stability::Verdict v = stability::judge(b, dt);
        const Observation o = observe(c, dt);
        const stability::Grid g = stability::deriveGrid(s);
        const double turn = std::sqrt(2.0 * stability::kModeWeight / finiteGridWeight(g.nodesX, g.nodesZ));
        char border[64] = "none";
        if (c.edge > 0.0) std::snprintf(border, sizeof border, "%g wide, EdgeDamping %g", c.edge, c.edgeDamping);
        char ratio[32] = "(none)";
        if (b.maxStep > 0.0) std::snprintf(ratio, sizeof ratio, "%.5g", v.ratio);
        char largest[32] = "not a number";
        if (!o.nonFinite) std::snprintf(largest, sizeof largest, "%.3g", o.largest);
        char growth[32] = "-";
        if (o.growth > 0.0) std::snprintf(growth, sizeof growth, "%.7f", o.growth);
        std::printf("| %s | %d x %d | %g x %g | %g | %s | %.6g | %s | %.4f | %s | %.7f | %d | %s | %s | %s |\n", c.name,
                    c.grid, c.grid, c.cellX, c.cellZ, c.damping, border, dt, ratio, turn,
                    v.stable ? "stable" : "unstable", v.growth, c.steps, largest, growth,
                    o.grows ? "grows" : "dies out");
        std::fflush(stdout);
    }
}
