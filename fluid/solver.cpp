/*
 * Advances a height field by one time step with plain reference loops. updateFlowsReference
 * derives the flow along each link from height and pressure differences; updateHeightsReference
 * must follow it with the same time and prevTime, and moves the heights by what netOutflow sums. A
 * node stores four links, at 4 * node + k, and those from its other four neighbours are stored
 * with them.
 */
#include "fluid/solver.h"

#include <utility>

// With 10 nodes and 3 edge cells, u = 1 gives 1/3, u = 7 gives 1 and u = 9 gives 1/3.
double edgeRamp(int u, int edgeCells, int nodes) noexcept {
    // The far side measures from nodesX, not nodesX - 1: its ramp is one
    // cell shorter. Stored surfaces depend on this, so it stays.
    if (u <= edgeCells) return double(u) / double(edgeCells);
    if (u < nodes - edgeCells) return 1.0;
    return double(nodes - u) / double(edgeCells);
}

double dampingAt(const FluidInstance *inst, int u, int v) noexcept {
    if (!(inst->Edge > kEdgeThreshold)) return inst->Damping;
    const int nx = inst->nodesX;
    const int nz = inst->nodesZ;
    // Border nodes take EdgeDamping outright; on the far side the ramp alone would not reach 0.
    if (u <= 0 || v <= 0 || u >= nx - 1 || v >= nz - 1) return inst->EdgeDamping;

    const double fx = edgeRamp(u, inst->edgeCellsX, nx);
    const double fz = edgeRamp(v, inst->edgeCellsZ, nz);
    // The smaller ramp decides, so corners follow their nearer edge. With Damping 2, EdgeDamping
    // 10 and f = 0.25 the result is 8.
    const double f = fx < fz ? fx : fz;
    return (inst->Damping - inst->EdgeDamping) * f + inst->EdgeDamping;
}

void updateFlowsReference(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) return;
    // The last step's flows become flowPrev, and the loop overwrites every entry of flow. Swapping
    // only after the dt test leaves both arrays alone when no time has passed.
    std::swap(inst->flow, inst->flowPrev);

    // One pass over the link index, each link finding its node and target
    // afresh: the yardstick is the plain loop as written, not a tuned one.
    const std::size_t nx = std::size_t(inst->nodesX);
    const std::size_t links = 4 * nx * std::size_t(inst->nodesZ);
    for (std::size_t i = 0; i < links; ++i) {
        const std::size_t n = i / 4;
        const std::size_t k = i % 4;
        const int u = int(n % nx);
        const int v = int(n / nx);
        int tu = u, tv = v;
        switch (k) {
        case 0:
            tu = u + 1;
            tv = v + 1;
            break;
        case 1: tu = u + 1; break;
        case 2:
            tu = u + 1;
            tv = v - 1;
            break;
        default: tv = v - 1; break;
        }
        // Links that leave the grid carry nothing. No link points to a smaller u, so tu needs no
        // lower test.
        if (tu >= inst->nodesX || tv >= inst->nodesZ || tv < 0) {
            inst->flow[i] = 0.0;
            continue;
        }
        const std::size_t t = std::size_t(tv) * nx + std::size_t(tu);
        const double L = (k == 1 || k == 3) ? kAxisLength : kDiagonalLength;
        const double a =
            ((inst->height[n] - inst->height[t]) * inst->Rho * kGravity + (inst->pressure[n] - inst->pressure[t])) /
            (L * inst->Rho);
        const double d = dampingAt(inst, u, v);
        inst->flow[i] = a * dt + (1 - kDampingScale * d) * inst->flowPrev[i];
    }
}

// Outgoing links add and incoming ones subtract, each as new plus previous flow. A link enters its
// two end nodes with opposite signs, so what one loses the other gains.
double netOutflow(const FluidInstance *inst, std::size_t n) noexcept {
    const std::size_t nx = std::size_t(inst->nodesX);
    const std::size_t nz = std::size_t(inst->nodesZ);
    const std::size_t u = n % nx;
    const std::size_t v = n / nx;
    const double *flow = inst->flow;
    const double *prev = inst->flowPrev;

    double s = flow[4 * n] + prev[4 * n];
    for (std::size_t k = 1; k < 4; ++k) s += flow[4 * n + k] + prev[4 * n + k];

    // Every link whose target is n, in this order.
    if (v + 1 < nz) {
        // With nx = 4 and n = 5 (u = 1, v = 1) this is link 3 of node 9, index 39.
        const std::size_t j = 4 * ((v + 1) * nx + u) + 3;
        s -= prev[j] + flow[j];
    }
    if (u >= 1 && v + 1 < nz) {
        const std::size_t j = 4 * ((v + 1) * nx + (u - 1)) + 2;
        s -= prev[j] + flow[j];
    }
    if (u >= 1) {
        const std::size_t j = 4 * (v * nx + (u - 1)) + 1;
        s -= prev[j] + flow[j];
    }
    if (u >= 1 && v >= 1) {
        const std::size_t j = 4 * ((v - 1) * nx + (u - 1)) + 0;
        s -= prev[j] + flow[j];
    }
    return s;
}

void updateHeightsReference(FluidInstance *inst) noexcept {
    const double dt = inst->time - inst->prevTime;
    if (!(dt > 0.0)) return;
    const double A = inst->cellDX * inst->cellDZ;
    // The 0.5 averages the new and previous flows, which netOutflow adds together.
    const double K = dt * 0.5 / A;
    const std::size_t count = std::size_t(inst->nodesX) * std::size_t(inst->nodesZ);
    for (std::size_t n = 0; n < count; ++n) {
        const double s = netOutflow(inst, n);
        // Updating in place is possible because netOutflow reads flows only, not heights.
        inst->height[n] = inst->height[n] - K * s;
        inst->riseRate[n] = -s / A;
    }
}
