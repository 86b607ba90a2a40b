// The surface solver on hand-made grids: the 2 x 2-node worked example,
// conservation, border links, damping weights, the flow decay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/solver.h"

namespace {

// An instance whose buffers are plain vectors, so that any node count can
// be set up, including grids no real instance gets buffers for.
struct Grid {
    // inst holds raw pointers into the vectors below. A copied Grid therefore has vectors of its
    // own, good as a snapshot, but an inst that still works on the original's buffers.
    FluidInstance inst;
    std::vector<double> pressure, height, riseRate, flowA, flowB;

    // nx and nz count nodes, one more than the cells in GridX and GridZ. Each node owns four
    // links, and link k of node n sits at 4 * n + k in the flow buffers.
    Grid(int nx, int nz, double cell = 1.0) {
        const std::size_t n = std::size_t(nx) * std::size_t(nz);
        pressure.assign(n, 0.0);
        height.assign(n, 0.0);
        riseRate.assign(n, 0.0);
        flowA.assign(4 * n, 0.0);
        flowB.assign(4 * n, 0.0);
        inst.nodesX = nx;
        inst.nodesZ = nz;
        inst.GridX = nx - 1;
        inst.GridZ = nz - 1;
        inst.cellDX = inst.cellDZ = cell;
        inst.pressure = pressure.data();
        inst.height = height.data();
        inst.riseRate = riseRate.data();
        inst.flow = flowA.data();
        inst.flowPrev = flowB.data();
    }
    std::size_t nodes() const { return height.size(); }
    // The solver takes dt as time - prevTime, so both move together. Flows come first: they are
    // driven by the old heights, and updateHeights then needs the new and the previous flows.
    void step(double dt) {
        inst.prevTime = inst.time;
        inst.time = inst.time + dt;
        updateFlows(&inst);
        updateHeights(&inst);
    }
    double sum() const {
        double s = 0.0;
        for (double h : height) s += h;
        return s;
    }
};

void randomise(Grid &g, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (auto &h : g.height) h = d(rng);
    for (auto &p : g.pressure) p = 1000.0 * d(rng);
    for (auto &f : g.flowA) f = d(rng);
    for (auto &f : g.flowB) f = d(rng);
}

} // namespace

// Only node 0 is raised. Node 1 is its neighbour in the row, 2 in the next row, 3 across the
// diagonal.
TEST(Solver, WorkedTwoByTwoExample) {
    Grid g(2, 2);
    g.height[0] = 1.0;
    g.inst.prevTime = 0.0;
    g.inst.time = 0.01;
    updateFlows(&g.inst);

    const double *f = g.inst.flow;
    EXPECT_EQ(f[4 * 0 + 1], 9.8 * 0.01); // a = 1 * 1000 * 9.8 / 1000, exactly 9.8
    EXPECT_DOUBLE_EQ(f[4 * 0 + 1], 0.098);
    // The diagonal uses the decimal literal, which differs from sqrt(2) in
    // the tenth digit; the difference must show.
    EXPECT_NEAR(f[4 * 0 + 0], 0.098 / 1.414213562, 1e-16);
    EXPECT_GT(std::fabs(f[4 * 0 + 0] - 0.098 / std::sqrt(2.0)), 1e-12);
    // The link between nodes 0 and 2 belongs to node 2 and points towards node 0, so water running
    // from 0 to 2 counts as negative.
    EXPECT_DOUBLE_EQ(f[4 * 2 + 3], -0.098);
    for (int i = 0; i < 16; ++i)
        if (i != 0 && i != 1 && i != 4 * 2 + 3) {
            EXPECT_EQ(f[i], 0.0) << "link " << i;
        }

    updateHeights(&g.inst);
    // A height changes by the mean of new and previous flow times dt: node 1 gains (0.098 + 0) / 2
    // * 0.01 = 0.00049. Node 0 loses 0.098 + 0.098 + 0.0692965 = 0.2652965, which gives 1 -
    // 0.2652965 * 0.005, about 0.9986735.
    const double heights[] = {0.9986735, 0.00049, 0.00049, 0.0003465};
    const double rises[] = {-0.2652965, 0.098, 0.098, 0.0692965};
    for (int n = 0; n < 4; ++n) {
        EXPECT_NEAR(g.height[n], heights[n], 1e-7) << "node " << n;
        EXPECT_NEAR(g.riseRate[n], rises[n], 1e-7) << "node " << n;
    }
    EXPECT_NEAR(g.sum(), 1.0, 1e-15);
}

TEST(Solver, ZeroStepChangesNothingAndKeepsBufferRoles) {
    Grid g(5, 4);
    randomise(g, 1);
    const Grid before = g;
    // A step of no length and a step back in time must both leave the flow buffers unexchanged, or
    // the pointer checks below fail.
    for (double dt : {0.0, -0.01}) {
        g.inst.prevTime = 1.0;
        g.inst.time = 1.0 + dt;
        updateFlows(&g.inst);
        updateHeights(&g.inst);
        EXPECT_EQ(g.inst.flow, g.flowA.data());
        EXPECT_EQ(g.inst.flowPrev, g.flowB.data());
        EXPECT_EQ(g.height, before.height);
        EXPECT_EQ(g.riseRate, before.riseRate);
        EXPECT_EQ(g.flowA, before.flowA);
        EXPECT_EQ(g.flowB, before.flowB);
    }
}

TEST(Solver, FlowBuffersTradePlacesEachStep) {
    Grid g(3, 3);
    g.step(0.01);
    // updateFlows exchanges the two pointers, so after an odd number of steps the current flows
    // are in flowB.
    EXPECT_EQ(g.inst.flow, g.flowB.data());
    EXPECT_EQ(g.inst.flowPrev, g.flowA.data());
    g.step(0.01);
    EXPECT_EQ(g.inst.flow, g.flowA.data());
    EXPECT_EQ(g.inst.flowPrev, g.flowB.data());
}

TEST(Solver, FlatStillSurfaceStaysExactlyStill) {
    Grid g(6, 5);
    for (auto &h : g.height) h = 0.25;
    for (int s = 0; s < 20; ++s) g.step(0.004);
    for (std::size_t n = 0; n < g.nodes(); ++n) {
        ASSERT_EQ(g.height[n], 0.25) << n;
        ASSERT_EQ(g.riseRate[n], 0.0) << n;
    }
}

TEST(Solver, BorderLinksAlwaysHoldZero) {
    Grid g(6, 5);
    randomise(g, 2);
    g.inst.prevTime = 0.0;
    g.inst.time = 0.01;
    updateFlows(&g.inst);
    const int nx = 6, nz = 5;
    const double *f = g.inst.flow;
    for (int v = 0; v < nz; ++v) {
        // Links 0, 1 and 2 lead to column u + 1, which the last column lacks. Both buffers began
        // with random values, so a zero here was written by the step and is not left over.
        const int n = v * nx + nx - 1; // last column
        EXPECT_EQ(f[4 * n + 0], 0.0) << v;
        EXPECT_EQ(f[4 * n + 1], 0.0) << v;
        EXPECT_EQ(f[4 * n + 2], 0.0) << v;
    }
    for (int u = 0; u < nx; ++u) {
        EXPECT_EQ(f[4 * ((nz - 1) * nx + u) + 0], 0.0) << u; // last row
        EXPECT_EQ(f[4 * u + 2], 0.0) << u;                   // first row
        EXPECT_EQ(f[4 * u + 3], 0.0) << u;
    }
    // An inner link does carry flow.
    EXPECT_NE(f[4 * (2 * nx + 2) + 1], 0.0);
}

TEST(Solver, WaterIsConserved) {
    for (double edge : {0.0, 1.5}) {
        Grid g(9, 7, 0.5);
        randomise(g, 3);
        // Border links start at zero, as they always hold after a step.
        std::fill(g.flowA.begin(), g.flowA.end(), 0.0);
        std::fill(g.flowB.begin(), g.flowB.end(), 0.0);
        g.inst.Edge = edge;
        g.inst.edgeCellsX = g.inst.edgeCellsZ = edge > 0 ? 3 : 0;
        const double before = g.sum();
        for (int s = 0; s < 50; ++s) g.step(0.002);
        EXPECT_NEAR(g.sum(), before, 1e-12) << "Edge " << edge;
        EXPECT_NE(g.height, Grid(9, 7).height);
    }
}

TEST(Solver, DampingWithoutBorderIsDampingEverywhere) {
    Grid g(11, 11);
    g.inst.Damping = 0.75;
    g.inst.EdgeDamping = 10.0;
    g.inst.edgeCellsX = g.inst.edgeCellsZ = 3;
    // Edge decides whether there is a border, not the cell counts, which stay at 3. Zero, a tiny
    // width and a negative one all count as none.
    for (double edge : {0.0, 0.0001, -2.0}) {
        g.inst.Edge = edge;
        for (int v = 0; v < 11; ++v)
            for (int u = 0; u < 11; ++u) ASSERT_EQ(dampingAt(&g.inst, u, v), 0.75) << u << "," << v;
    }
}

TEST(Solver, DampingRampsAcrossTheBorder) {
    Grid g(11, 11);
    g.inst.Edge = 3.0;
    g.inst.Damping = 1.0;
    g.inst.EdgeDamping = 10.0;
    g.inst.edgeCellsX = g.inst.edgeCellsZ = 3;
    // Along row 5 (fz = 1): u = 1 .. 9; the far ramp is one cell shorter.
    const double f[] = {1.0 / 3.0, 2.0 / 3.0, 1, 1, 1, 1, 1, 1, 2.0 / 3.0};
    // The weight f blends the two dampings: 0 gives EdgeDamping 10, 1 gives Damping 1. At u = 1
    // that is -9 / 3 + 10 = 7, at u = 9 it is -9 * 2 / 3 + 10 = 4.
    for (int u = 1; u <= 9; ++u)
        EXPECT_DOUBLE_EQ(dampingAt(&g.inst, u, 5), (1.0 - 10.0) * f[u - 1] + 10.0) << "u " << u;
    EXPECT_DOUBLE_EQ(dampingAt(&g.inst, 1, 5), 7.0);
    EXPECT_DOUBLE_EQ(dampingAt(&g.inst, 9, 5), 4.0);
    for (int k = 0; k <= 10; ++k) {
        EXPECT_EQ(dampingAt(&g.inst, 0, k), 10.0) << k;
        EXPECT_EQ(dampingAt(&g.inst, 10, k), 10.0) << k;
        EXPECT_EQ(dampingAt(&g.inst, k, 0), 10.0) << k;
        EXPECT_EQ(dampingAt(&g.inst, k, 10), 10.0) << k;
    }
    // The smaller of the two ramps wins.
    EXPECT_DOUBLE_EQ(dampingAt(&g.inst, 2, 1), 7.0);
    // A border narrower than half a cell: only the outermost nodes damp.
    g.inst.edgeCellsX = g.inst.edgeCellsZ = 0;
    EXPECT_EQ(dampingAt(&g.inst, 1, 1), 1.0);
    EXPECT_EQ(dampingAt(&g.inst, 0, 1), 10.0);
}

TEST(Solver, FreeFlowShrinksByTheDampingFactorWhateverDt) {
    for (double dt : {0.001, 0.01, 0.5}) {
        Grid g(4, 4);
        // Flows that will be the previous ones after the exchange.
        const std::size_t inner = 4 * (1 * 4 + 1);
        // Node (1, 1) has all its links on the grid. Heights and pressure are zero, so nothing
        // drives the flow and only the decay acts.
        g.flowA[inner + 0] = 0.3;
        g.flowA[inner + 1] = -0.2;
        g.flowA[inner + 3] = 1e-3;
        g.inst.prevTime = 0.0;
        g.inst.time = dt;
        updateFlows(&g.inst);
        // The factor 0.999 applies once per step, not per unit of time, so a dt 500 times longer
        // gives the same result.
        EXPECT_EQ(g.inst.flow[inner + 0], 0.999 * 0.3) << dt;
        EXPECT_EQ(g.inst.flow[inner + 1], 0.999 * -0.2) << dt;
        EXPECT_EQ(g.inst.flow[inner + 3], 0.999 * 1e-3) << dt;
    }
}

TEST(Solver, NetOutflowCountsEveryLinkOnceEachWay) {
    // A single unit flow on one link leaves its source and enters its target.
    const int nx = 4, nz = 4;
    for (int k = 0; k < 4; ++k) {
        Grid g(nx, nz);
        const int u = 1, v = 1, n = v * nx + u;
        // The two buffers hold different values to show that both are summed: 1.0 + 0.5 = 1.5 at
        // the source, -1.5 at the target.
        g.inst.flow[4 * n + k] = 1.0;
        g.inst.flowPrev[4 * n + k] = 0.5;
        // Steps in column and row for links 0 to 3. From node 5 they reach nodes 10, 6, 2 and 1;
        // the other four neighbours own the links that join them to node 5.
        const int du[] = {1, 1, 1, 0}, dv[] = {1, 0, -1, -1};
        const int t = (v + dv[k]) * nx + (u + du[k]);
        for (int m = 0; m < nx * nz; ++m) {
            const double expect = m == n ? 1.5 : m == t ? -1.5 : 0.0;
            EXPECT_EQ(netOutflow(&g.inst, std::size_t(m)), expect) << "link " << k << " node " << m;
        }
    }
}
