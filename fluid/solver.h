// The surface solver: a height field on the grid nodes, with water moving
// between neighbouring nodes along links like flow through pipes. Each step
// first sets every link's flow from the height and pressure difference
// across it (damped, keeping a fraction of the previous flow), then moves
// every node's height by the trapezoid of the new and previous net flows.
//
// The ...Reference functions are the plain loops, in the fixed summation
// order, and the measure of the fast kernels (fluid/fast_kernels.h) that
// updateFlows and updateHeights run, which give the same bits. The step length is time - prevTime,
// set by the caller; a step of zero or negative length changes nothing.
// The caller guarantees buffers sized nodesX * nodesZ.
#pragma once

#include <cstddef>

#include "fluid/fluid_instance.h"

constexpr double kGravity = 9.8;
constexpr double kAxisLength = 1.0;             // links 1 and 3, in cells
constexpr double kDiagonalLength = 1.414213562; // links 0 and 2; this literal, not sqrt(2)
constexpr double kDampingScale = 0.001;         // per step, per unit of damping
constexpr double kEdgeThreshold = 0.0001;       // Edge must exceed it for a border

// Damping coefficient of node (u, v): Damping inside, ramping to
// EdgeDamping across the border when Edge exceeds the threshold.
double dampingAt(const FluidInstance *inst, int u, int v) noexcept;
// The border's weight of inner node u along an axis of `nodes` nodes with
// an edge of edgeCells cells: 0 at the border, 1 inside.
double edgeRamp(int u, int edgeCells, int nodes) noexcept;

// Exchanges flow and flowPrev (the pointers, never the contents) and
// computes the new flow of every link.
void updateFlows(FluidInstance *inst) noexcept;

// Outflow of node n summed over flow and flowPrev, less its inflow.
double netOutflow(const FluidInstance *inst, std::size_t n) noexcept;

// Integrates every node's height and sets its riseRate.
void updateHeights(FluidInstance *inst) noexcept;

void updateFlowsReference(FluidInstance *inst) noexcept;
void updateHeightsReference(FluidInstance *inst) noexcept;
