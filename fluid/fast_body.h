// The kernels of fluid/fast_kernels.h, written once over a vector of W
// doubles. fast_sse2.cpp and fast_avx2.cpp each include this inside a
// namespace of their own, after defining FK (the function attribute that
// selects the instruction set), FK_ENTRY, Vd, W and the v* operations.
//
// Each node's arithmetic is the plain loops' (effectors.cpp, solver.cpp),
// term for term: the same operations on the same operands in the same
// order, with no fused multiply-add, and sqrt and division correctly
// rounded in every lane. Only the visiting order of the nodes changes.
//
// No include guard: included once per instruction set.

constexpr std::size_t kSumsPad = FluidInstance::kLinkScratchPad;

struct Ctx {
    FluidInstance *inst;
    int nx, nz;
    double *height;
    double *pressure;
    double *flow;
    const double *prev;
    double *rise;

    // Effector field.
    double core, falloff, span; // span = Falloff - CoreRadius, as the plain loop forms it
    double cullQ;               // cullSquare
    double cellDX, cellDZ, minX, minZ;
    int count;
    double ex[kMaxEffectors], ey[kMaxEffectors], ez[kMaxEffectors], ep[kMaxEffectors];

    // Flows and heights.
    double dt, rho, lrhoDiag, lrhoAxis;
    bool border; // Edge above the threshold
    // dampingAt's ramp across the border, inline (rampKeep): the edge's
    // cells along X as dampingAt divides by them, nodesX - edgeCellsX, and
    // Damping - EdgeDamping, EdgeDamping, the keep factor of the grid's edge.
    double edgeX, edgeDivX, farX, nodesXd;
    double dampSpan, edgeDamp, keepEdge;
    double area, K;
    // -s / area is -s * (1 / area), the same number, when area is a power
    // of two whose reciprocal is a double: both are the one rounding of the
    // same exact quotient.
    bool areaPow2;
    double invArea;

    // The instance's scratch for the link sums of three rows; without it
    // (buffers that are not the instance's own) heights gather from flow.
    double *scr;
    std::size_t stride;
    bool soa;
};

// Nodes per block for culling effectors: four vectors.
constexpr int kBlock = 4 * W;

// In squares, to spare the square root: q > cullQ, with q the square
// under lb's root, guarantees lb > max(CoreRadius, Falloff) with room to
// spare. Without finite reach nothing is culled.
FK inline double cullSquare(double core, double falloff) {
    if (!std::isfinite(core) || !std::isfinite(falloff)) return std::numeric_limits<double>::infinity();
    const double reach = core > falloff ? core : falloff;
    if (reach < 0.0) return -1.0; // no distance is within reach
    const double r = reach * (1.0 + 1e-6);
    return r * r;
}

// A step of length dt with the effectors of table t, writing flow from prev.
FK inline Ctx makeCtx(FluidInstance *inst, double *flow, const double *prev, double dt, const EffectorTable &t) {
    Ctx c;
    c.inst = inst;
    c.nx = inst->nodesX;
    c.nz = inst->nodesZ;
    c.height = inst->height;
    c.pressure = inst->pressure;
    c.flow = flow;
    c.prev = prev;
    c.rise = inst->riseRate;
    c.core = inst->CoreRadius;
    c.falloff = inst->Falloff;
    c.span = inst->Falloff - inst->CoreRadius;
    c.cullQ = cullSquare(c.core, c.falloff);
    c.cellDX = inst->cellDX;
    c.cellDZ = inst->cellDZ;
    c.minX = inst->MinX;
    c.minZ = inst->MinZ;
    c.count = t.effectorCount < 0 ? 0 : t.effectorCount > kMaxEffectors ? kMaxEffectors : t.effectorCount;
    for (int j = 0; j < c.count; ++j) {
        c.ex[j] = t.effectorPos[j][0];
        c.ey[j] = t.effectorPos[j][1];
        c.ez[j] = t.effectorPos[j][2];
        c.ep[j] = t.effectorPressure[j];
    }
    c.dt = dt;
    c.rho = inst->Rho;
    c.lrhoDiag = kDiagonalLength * inst->Rho;
    c.lrhoAxis = kAxisLength * inst->Rho;
    c.border = inst->Edge > kEdgeThreshold;
    c.edgeX = double(inst->edgeCellsX);
    c.edgeDivX = inst->edgeCellsX >= 1 ? c.edgeX : 1.0; // below 1 no lane divides
    c.farX = double(std::int64_t(inst->nodesX) - inst->edgeCellsX);
    c.nodesXd = double(inst->nodesX);
    c.dampSpan = inst->Damping - inst->EdgeDamping;
    c.edgeDamp = inst->EdgeDamping;
    c.keepEdge = 1 - kDampingScale * inst->EdgeDamping;
    c.area = inst->cellDX * inst->cellDZ;
    c.K = c.dt * 0.5 / c.area;
    int exp2 = 0;
    const double mant = std::frexp(c.area, &exp2);
    c.invArea = 1.0 / c.area;
    c.areaPow2 =
        std::isfinite(c.area) && (mant == 0.5 || mant == -0.5) && std::isfinite(c.invArea) && c.invArea * c.area == 1.0;
    c.scr = inst->linkScratch;
    c.stride = inst->linkScratchStride;
    c.soa = c.scr != nullptr && c.nx >= 1 && c.stride >= std::size_t(c.nx) + kSumsPad;
    return c;
}

FK inline Ctx makeCtx(FluidInstance *inst) {
    return makeCtx(inst, inst->flow, inst->flowPrev, inst->time - inst->prevTime, inst->effectors);
}

// ---- Effector field ----------------------------------------------------------
//
// An effector adds nothing to a node when its distance d there satisfies
// neither d <= CoreRadius nor d < Falloff. The computed d is never below
// lb = sqrt(gz * gz + gx * gx) computed from the gaps gx, gz between the
// effector and the block's range of node coordinates: the same operations
// on operands no larger, and IEEE rounding is monotone. So when lb itself
// adds nothing, no node of the block gets anything from that effector and
// skipping it leaves every sum as it was (a sum that starts at +0.0 is never
// -0.0, so not adding is the same as adding a zero). A NaN distance adds
// nothing either way. The reach is widened a little on top, for safety.

FK inline bool addsNothing(const Ctx &c, double q) { return q > c.cullQ; }

// The distances of the C vectors of a block to row entry r.
template <int C>
FK inline void blockDistances(const Ctx &c, const Vd *x, const Vd *h, int r, const int *rowJ, const double *rowDz2,
                              Vd *d) {
    const int j = rowJ[r];
    const Vd ex = vset1(c.ex[j]), ey = vset1(c.ey[j]), dz2 = vset1(rowDz2[r]);
#pragma GCC unroll 4
    for (int k = 0; k < C; ++k) {
        const Vd dx = vsub(x[k], ex);
        const Vd dy = vsub(h[k], ey);
        d[k] = vsqrt(vadd(dz2, vadd(vmul(dy, dy), vmul(dx, dx))));
    }
}

// One block of kBlock nodes starting at column u0: y the heights, out the
// pressures; list the row entries (into rowJ, rowDz2) that may reach it, in
// table order. C vectors: a full block has kBlock / W, the row's short last
// block only as many as its nodes fill. The next entry's square roots go
// ahead of this entry's ramp, so that the divider always has one at hand.
// Inline, as pressureBlock: made calls they cost the 32-bit build, which
// passes every argument on the stack, a fifth of the field in a spread
// scene, where most blocks have no effector or one.
template <int C = kBlock / W>
FK inline __attribute__((always_inline)) void effectorBlock(const Ctx &c, int u0, const double *y, double *out,
                                                            const int *list, int nl, const int *rowJ,
                                                            const double *rowDz2) {
    Vd x[C], h[C], acc[C], dn[C];
    const Vd half = vset1(0.5), cdx = vset1(c.cellDX), mx = vset1(c.minX);
#pragma GCC unroll 4
    for (int k = 0; k < C; ++k) {
        x[k] = vadd(vmul(vsub(viota(double(u0 + k * W)), half), cdx), mx);
        h[k] = vload(y + k * W);
        acc[k] = vzero();
    }
    const Vd core = vset1(c.core), fall = vset1(c.falloff), span = vset1(c.span);
    if (nl > 0) blockDistances<C>(c, x, h, list[0], rowJ, rowDz2, dn);
    for (int i = 0; i < nl; ++i) {
        Vd d[C];
#pragma GCC unroll 4
        for (int k = 0; k < C; ++k) d[k] = dn[k];
        if (i + 1 < nl) blockDistances<C>(c, x, h, list[i + 1], rowJ, rowDz2, dn);
        const Vd p = vset1(c.ep[rowJ[list[i]]]);
#pragma GCC unroll 4
        for (int k = 0; k < C; ++k) {
            const Vd inCore = vcmple(d[k], core);
            const Vd inRamp = vandnot(inCore, vcmplt(d[k], fall));
            const Vd adds = vor(inCore, inRamp);
            if (!vmask(adds)) continue;
            Vd term = p;
            if (vmask(inRamp)) term = vblend(p, vdiv(vmul(p, vsub(fall, d[k])), span), inRamp);
            acc[k] = vblend(acc[k], vadd(acc[k], term), adds);
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < C; ++k) vstore(out + k * W, acc[k]);
}

// The nb nodes of the block at column u0 from the row entries in list.
FK inline __attribute__((always_inline)) void pressureBlock(const Ctx &c, int u0, int nb, const double *y, double *out,
                                                            const int *list, int nl, const int *rowJ,
                                                            const double *rowDz2) {
    if (nl == 0) { // most blocks of a spread scene
        int k = 0;
        for (; k + W <= nb; k += W) vstore(out + u0 + k, vzero());
        for (; k < nb; ++k) out[u0 + k] = 0.0;
        return;
    }
    if (nb == kBlock) {
        effectorBlock(c, u0, y + u0, out + u0, list, nl, rowJ, rowDz2);
        return;
    }
    // The row's last, short block: through a padded copy, so that nothing
    // is read or written past the row. With 257 nodes a row the last block
    // is one node; a full block for it cost 6 % of the row at 256 cells.
    double hb[kBlock], ob[kBlock];
    for (int k = 0; k < kBlock; ++k) hb[k] = k < nb ? y[u0 + k] : 0.0;
    static_assert(kBlock / W == 4, "the short block takes one to four vectors");
    switch ((nb + W - 1) / W) {
    case 1: effectorBlock<1>(c, u0, hb, ob, list, nl, rowJ, rowDz2); break;
    case 2: effectorBlock<2>(c, u0, hb, ob, list, nl, rowJ, rowDz2); break;
    case 3: effectorBlock<3>(c, u0, hb, ob, list, nl, rowJ, rowDz2); break;
    default: effectorBlock<4>(c, u0, hb, ob, list, nl, rowJ, rowDz2); break;
    }
    for (int k = 0; k < nb; ++k) out[u0 + k] = ob[k];
}

FK inline void pressureRow(const Ctx &c, int v) {
    const int nx = c.nx;
    const double z = (double(v) - 0.5) * c.cellDZ + c.minZ;
    int rowJ[kMaxEffectors];
    double rowDz2[kMaxEffectors];
    int nrow = 0;
    for (int j = 0; j < c.count; ++j) {
        const double dz = z - c.ez[j];
        const double dz2 = dz * dz;
        if (addsNothing(c, dz2)) continue;
        rowJ[nrow] = j;
        rowDz2[nrow] = dz2;
        ++nrow;
    }
    const std::size_t base = std::size_t(v) * std::size_t(nx);
    const double *y = c.height + base;
    double *out = c.pressure + base;

    // When every entry reaches even the far end of the row, no block can
    // cull one, and the row's list serves every block. The node coordinates
    // are monotone in u, so a block's gap never exceeds the gap to the far
    // end; a NaN anywhere fails the test and leaves it to the blocks.
    bool everyBlock = nrow > 0;
    int list[kMaxEffectors];
    if (everyBlock) {
        const double xa = (0.0 - 0.5) * c.cellDX + c.minX;
        const double xb = (double(nx - 1) - 0.5) * c.cellDX + c.minX;
        const double lo = xa < xb ? xa : xb;
        const double hi = xa < xb ? xb : xa;
        for (int r = 0; r < nrow && everyBlock; ++r) {
            const double ex = c.ex[rowJ[r]];
            const double a = ex - lo, b = hi - ex;
            const double far = a > b ? a : b;
            everyBlock = rowDz2[r] + far * far <= c.cullQ;
            list[r] = r;
        }
    }
    if (everyBlock) {
        for (int u0 = 0; u0 < nx; u0 += kBlock)
            pressureBlock(c, u0, nx - u0 < kBlock ? nx - u0 : kBlock, y, out, list, nrow, rowJ, rowDz2);
        return;
    }

    for (int u0 = 0; u0 < nx; u0 += kBlock) {
        const int nb = nx - u0 < kBlock ? nx - u0 : kBlock;
        int nl = 0;
        if (nrow) {
            const double xa = (double(u0) - 0.5) * c.cellDX + c.minX;
            const double xb = (double(u0 + nb - 1) - 0.5) * c.cellDX + c.minX;
            const double lo = xa < xb ? xa : xb;
            const double hi = xa < xb ? xb : xa;
            const bool bounded = lo <= hi; // no NaN among the block's coordinates
            for (int r = 0; r < nrow; ++r) {
                if (bounded) {
                    const double ex = c.ex[rowJ[r]];
                    double gx = 0.0;
                    if (ex < lo)
                        gx = lo - ex;
                    else if (ex > hi)
                        gx = ex - hi;
                    if (addsNothing(c, rowDz2[r] + gx * gx)) continue;
                }
                list[nl++] = r;
            }
        }
        pressureBlock(c, u0, nb, y, out, list, nl, rowJ, rowDz2);
    }
}

// ---- Flows -------------------------------------------------------------------

// One node's four links exactly as the plain loop has them; for the border
// rows and columns and the ends of rows.
FK inline void flowsNode(const Ctx &c, int u, int v) {
    const int nx = c.nx, nz = c.nz;
    const std::size_t n = std::size_t(v) * std::size_t(nx) + std::size_t(u);
    const double d = dampingAt(c.inst, u, v);
    for (int k = 0; k < 4; ++k) {
        const std::size_t i = 4 * n + std::size_t(k);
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
        if (tu >= nx || tv >= nz || tv < 0) {
            c.flow[i] = 0.0;
            continue;
        }
        const std::size_t t = std::size_t(tv) * std::size_t(nx) + std::size_t(tu);
        const double L = (k == 1 || k == 3) ? kAxisLength : kDiagonalLength;
        const double a =
            ((c.height[n] - c.height[t]) * c.rho * kGravity + (c.pressure[n] - c.pressure[t])) / (L * c.rho);
        c.flow[i] = a * c.dt + (1 - kDampingScale * d) * c.prev[i];
    }
}

// ---- Link sums -------------------------------------------------------------
//
// For heights, each link's flow + prev is formed once, when its row's flows
// are done, and kept across the nodes (one array per link k, and o, the
// node's outgoing sum ((S0 + S1) + S2) + S3 as netOutflow adds it) for
// three rows in turn: the row, the one below and the one above. Element -1
// of every array is +0.0, the missing link of column 0.

FK inline double *sums(const Ctx &c, int v, int k) {
    return c.scr + std::size_t((v % 3) * 5 + k) * c.stride + kSumsPad;
}
constexpr int kOut = 4;

FK inline void padSums(const Ctx &c, int v) {
    for (int k = 0; k < 5; ++k) sums(c, v, k)[-1] = 0.0;
}

FK inline void sumsNodes(const Ctx &c, int v, int ua, int ub) {
    const std::size_t base = std::size_t(v) * std::size_t(c.nx);
    double *s0 = sums(c, v, 0), *s1 = sums(c, v, 1), *s2 = sums(c, v, 2), *s3 = sums(c, v, 3), *o = sums(c, v, kOut);
    for (int u = ua; u < ub; ++u) {
        const std::size_t i = 4 * (base + std::size_t(u));
        const double a0 = c.flow[i] + c.prev[i], a1 = c.flow[i + 1] + c.prev[i + 1];
        const double a2 = c.flow[i + 2] + c.prev[i + 2], a3 = c.flow[i + 3] + c.prev[i + 3];
        s0[u] = a0;
        s1[u] = a1;
        s2[u] = a2;
        s3[u] = a3;
        o[u] = ((a0 + a1) + a2) + a3;
    }
}

// netOutflow from the link sums, one node at a time, for columns ua .. ub - 1
// of a row: o, then link 3 from above at u and link 2 from above at u - 1
// (with s3u), link 1 at u - 1, link 0 from below at u - 1 (with s0d).
FK inline void heightsSumsNodes(const Ctx &c, int ua, int ub, const double *o, const double *s3u, const double *s2u,
                                const double *s1, const double *s0d, double *height, double *rise) {
    for (int u = ua; u < ub; ++u) {
        double s = o[u];
        if (s3u) {
            s -= s3u[u];
            s -= s2u[u - 1];
        }
        s -= s1[u - 1];
        if (s0d) s -= s0d[u - 1];
        height[u] = height[u] - c.K * s;
        rise[u] = -s / c.area;
    }
}

FK inline void storeSums(const Ctx &c, int v, int u, const Vd S[4]) {
    for (int k = 0; k < 4; ++k) vstore(sums(c, v, k) + u, S[k]);
    vstore(sums(c, v, kOut) + u, vadd(vadd(vadd(S[0], S[1]), S[2]), S[3]));
}

// A whole row's sums from flow and prev, for heights on their own.
FK inline void sumsRow(const Ctx &c, int v) {
    padSums(c, v);
    const std::size_t base = std::size_t(v) * std::size_t(c.nx);
    int u = 0;
    for (; u + W <= c.nx; u += W) {
        const std::size_t i = 4 * (base + std::size_t(u));
        Vd S[4];
        linkSums(c.flow + i, c.prev + i, S);
        storeSums(c, v, u, S);
    }
    sumsNodes(c, v, u, c.nx);
}

// One link's acceleration of W nodes, to the targets at ht / pt.
FK inline Vd linkAcceleration(Vd H, Vd P, const double *ht, const double *pt, Vd rho, Vd g, Vd l) {
    return vdiv(vadd(vmul(vmul(vsub(H, vload(ht)), rho), g), vsub(P, vload(pt))), l);
}

// The four links' accelerations of W nodes, from the node at h / p. In the
// first row (EdgeRow 1) links 2 and 3 leave the grid, in the last (EdgeRow 2)
// link 0 does: those are left alone, and the missing row is never read.
// The rows above and below come as rows of their own, indexed by the column:
// addressed through one index, the 32-bit build kept their offsets as
// counters on the stack, stored back every vector.
struct RowPair {
    const double *h, *p;
};
template <int EdgeRow = 0>
FK inline void accelerations(const double *h, const double *p, RowPair up, RowPair down, int u, Vd rho, Vd g, Vd ld,
                             Vd la, Vd a[4]) {
    const Vd H = vload(h + u), P = vload(p + u);
    if (EdgeRow != 2) a[0] = linkAcceleration(H, P, up.h + u + 1, up.p + u + 1, rho, g, ld);
    a[1] = linkAcceleration(H, P, h + u + 1, p + u + 1, rho, g, la);
    if (EdgeRow != 1) {
        a[2] = linkAcceleration(H, P, down.h + u + 1, down.p + u + 1, rho, g, ld);
        a[3] = linkAcceleration(H, P, down.h + u, down.p + u, rho, g, la);
    }
}

// The keep factors 1 - kDampingScale * dampingAt(u + j, v) of the W nodes
// from column u of an inner row v of a grid with a border, fz the row's
// edgeRamp: dampingAt's operations lane by lane, without a call per node.
// For columns u .. u + W - 1 within 0 .. nodesX - 2.
FK inline Vd rampKeep(const Ctx &c, int u, Vd fz) {
    const Vd one = vset1(1.0);
    const Vd x = viota(double(u));
    // edgeRamp: u / e up to e, 1 up to nodes - e, then (nodes - u) / e.
    const Vd low = vcmple(x, vset1(c.edgeX));
    const Vd inner = vandnot(low, vcmplt(x, vset1(c.farX)));
    const Vd q = vdiv(vblend(vsub(vset1(c.nodesXd), x), x, low), vset1(c.edgeDivX));
    const Vd fx = vblend(q, one, inner);
    const Vd f = vblend(fz, fx, vcmplt(fx, fz));
    const Vd d = vadd(vmul(vset1(c.dampSpan), f), vset1(c.edgeDamp));
    const Vd keep = vsub(one, vmul(vset1(kDampingScale), d));
    return vblend(keep, vset1(c.keepEdge), vcmplt(x, one)); // column 0: EdgeDamping
}

// The 32-bit build runs the vectors between a row's ramps in a loop of their
// own, which then tests nothing and needs no context: one more of its seven
// general registers free. The 64-bit build, with registers to spare, ran
// slower so and keeps one loop.
constexpr bool kSplitZone = sizeof(void *) == 4;

// Row v's flows. With Fuse (and the scratch) also the row's link sums, and
// for every row but the first the heights of row v - 1, node by node right behind
// its flows: those nodes' last reads of row v - 1's heights are then done,
// and links 2 and 3 of row v, all that row v - 1 still lacked, are at hand.
// EdgeRow: 0 for an inner row, 1 for the first and 2 for the last of a grid of
// two rows or more.
template <bool Fuse, bool Down = false, bool Pow2 = false, int EdgeRow = 0>
FK inline void flowsRowT(const Ctx &c, int v) {
    const int nx = c.nx;
    if (Fuse) padSums(c, v);
    // Only the first row has no row below for heights.
    constexpr bool heightsBelow = Fuse && EdgeRow != 1;
    // Where the damping weight is the same for every node of the row: all
    // of it without a border and in the first and last rows (EdgeDamping
    // throughout), else between the two ramps.
    int zoneLo = 0, zoneHi = nx - 1;
    double fzRow = 1.0;
    if (c.border && v > 0 && v < c.nz - 1) {
        const int e = c.inst->edgeCellsX;
        zoneLo = e + 1 > 1 ? e + 1 : 1;
        zoneHi = nx - e - 1 < nx - 2 ? nx - e - 1 : nx - 2;
        fzRow = edgeRamp(v, c.inst->edgeCellsZ, c.nz);
    }
    const double keepZone = zoneLo <= zoneHi ? 1 - kDampingScale * dampingAt(c.inst, zoneLo, v) : 0.0;

    // Locals, so that the stores below need not make the compiler read the
    // context again.
    const std::ptrdiff_t sx = nx;
    const Vd rho = vset1(c.rho), g = vset1(kGravity), ld = vset1(c.lrhoDiag), la = vset1(c.lrhoAxis);
    const Vd dt = vset1(c.dt), keepZoneV = vset1(keepZone), fz = vset1(fzRow);
    const std::size_t base = std::size_t(v) * std::size_t(nx);
    const double *const height = c.height + base, *const pressure = c.pressure + base;
    const double *const prev = c.prev + 4 * base;
    double *const flow = c.flow + 4 * base;
    // Row v's sums; row v - 1's own and row v - 2's link 0 for its heights.
    double *s0 = nullptr, *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, *so = nullptr;
    const double *bo = nullptr, *b1 = nullptr, *b0 = nullptr;
    double *hb = nullptr, *rb = nullptr;
    // Down: v >= 2; Pow2: c.areaPow2.
    constexpr bool down = Down, pow2 = Pow2;
    const Vd K = vset1(c.K), A = vset1(c.area), invA = vset1(c.invArea);
    if (Fuse) {
        s0 = sums(c, v, 0);
        s1 = sums(c, v, 1);
        s2 = sums(c, v, 2);
        s3 = sums(c, v, 3);
        so = sums(c, v, kOut);
    }
    if (heightsBelow) {
        bo = sums(c, v - 1, kOut);
        b1 = sums(c, v - 1, 1);
        b0 = down ? sums(c, v - 2, 0) : nullptr;
        hb = c.height + (base - std::size_t(nx));
        rb = c.rise + (base - std::size_t(nx));
    }
    // Only rows that exist: the first row has none below, the last none above.
    const RowPair above = EdgeRow == 2 ? RowPair{height, pressure} : RowPair{height + sx, pressure + sx};
    const RowPair below = EdgeRow == 1 ? RowPair{height, pressure} : RowPair{height - sx, pressure - sx};
    Vd carry2 = vzero(), last2 = vzero(), last3 = vzero();
    // The W nodes from column u; zone: all of them between the ramps.
    auto nodes = [&](int u, bool zone) FK __attribute__((always_inline)) {
        Vd a[4];
        accelerations<EdgeRow>(height, pressure, above, below, u, rho, g, ld, la, a);
        const Vd keep = zone ? keepZoneV : rampKeep(c, u, fz);
        // a * dt + keep * prev, one vector per link across the nodes, then
        // back to node-major, where each node's links lie next to each
        // other as in flowPrev and flow.
        // Unrolled so that these arrays live in registers even at -O2 (the
        // 32-bit build, with eight vector registers, otherwise keeps them on
        // the stack and loops over them).
        Vd pv[4], f[4];
        loadLinks(prev + 4 * u, pv);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            if ((EdgeRow == 1 && k >= 2) || (EdgeRow == 2 && k == 0))
                f[k] = vzero(); // the target is outside the grid
            else
                f[k] = vadd(vmul(a[k], dt), vmul(keep, pv[k]));
        }
        storeLinks(flow + 4 * u, f);
        if (Fuse) {
            Vd S[4];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) S[k] = vadd(f[k], pv[k]);
            vstore(s0 + u, S[0]);
            vstore(s1 + u, S[1]);
            vstore(so + u, vadd(vadd(vadd(S[0], S[1]), S[2]), S[3]));
            last2 = S[2];
            last3 = S[3];
            if (heightsBelow) {
                // netOutflow of row v - 1: its own links, link 3 from above
                // at u, link 2 from above at u - 1, link 1 at u - 1, link 0
                // from below at u - 1.
                Vd sv = vload(bo + u);
                sv = vsub(sv, S[3]);
                sv = vsub(sv, vshift(carry2, S[2]));
                sv = vsub(sv, vload(b1 + u - 1));
                if (down) sv = vsub(sv, vload(b0 + u - 1));
                vstore(hb + u, vsub(vload(hb + u), vmul(K, sv)));
                vstore(rb + u, pow2 ? vmul(vneg(sv), invA) : vdiv(vneg(sv), A));
            }
        }
    };
    // The vectors, columns u .. u + W - 1 within 0 .. nx - 2, in order.
    int u = 0;
    if (kSplitZone) {
        // Up to uEnd; those from uz0 to uz1 lie wholly in the zone.
        const int uEnd = nx >= 1 ? (nx - 1) / W * W : 0;
        int uz0 = zoneLo <= 0 ? 0 : (zoneLo + W - 1) / W * W;
        int uz1 = zoneHi + 1 <= 0 ? 0 : (zoneHi + 1) / W * W;
        if (uz0 > uEnd) uz0 = uEnd;
        if (uz1 < uz0) uz1 = uz0;
        if (uz1 > uEnd) uz1 = uEnd;
        for (; u < uz0; u += W) nodes(u, false);
        for (; u < uz1; u += W) nodes(u, true);
        for (; u < uEnd; u += W) nodes(u, false);
    } else {
        for (; u + W - 1 <= nx - 2; u += W) nodes(u, u >= zoneLo && u + W - 1 <= zoneHi);
    }
    const int tail = u;
    for (; u < nx; ++u) flowsNode(c, u, v);
    if (Fuse) {
        // The rest of row v's sums (links 2 and 3 of the last vector for the
        // first node of the tail), and row v - 1's heights there.
        if (tail >= W) {
            vstore(s2 + tail - W, last2);
            vstore(s3 + tail - W, last3);
        }
        sumsNodes(c, v, tail, nx);
        if (heightsBelow) heightsSumsNodes(c, tail, nx, bo, s3, s2, b1, b0, hb, rb);
    }
}

// A row that is both the first and the last: one node at a time.
template <bool Fuse> FK inline void flowsRowAlone(const Ctx &c, int v) {
    if (Fuse) padSums(c, v);
    for (int u = 0; u < c.nx; ++u) flowsNode(c, u, v);
    if (Fuse) sumsNodes(c, v, 0, c.nx);
}

FK inline void flowsRow(const Ctx &c, int v) {
    if (c.nz < 2)
        flowsRowAlone<false>(c, v);
    else if (v == 0)
        flowsRowT<false, false, false, 1>(c, v);
    else if (v == c.nz - 1)
        flowsRowT<false, false, false, 2>(c, v);
    else
        flowsRowT<false>(c, v);
}

// ---- Heights -----------------------------------------------------------------
//
// netOutflow's order: the four outgoing links, then the incoming ones from
// (u, v+1), (u-1, v+1), (u-1, v), (u-1, v-1). The links from column u - 1
// come from the previous vector, shifted in (vshift keeps what it needs in
// the carry); before column 0 that is +0.0, and s - (+0.0) is s for every
// s, so the first column loses nothing by it.
FK inline void heightsRow(const Ctx &c, int v) {
    const int nx = c.nx;
    const bool up = v + 1 < c.nz, down = v >= 1;
    const std::size_t base = std::size_t(v) * std::size_t(nx);
    const std::size_t rowLinks = 4 * std::size_t(nx);
    const Vd K = vset1(c.K), A = vset1(c.area);
    Vd carry0 = vzero(), carry1 = vzero(), carry2 = vzero();
    int u = 0;
    for (; u + W <= nx; u += W) {
        const std::size_t n = base + std::size_t(u);
        const double *fl = c.flow + 4 * n;
        const double *pr = c.prev + 4 * n;
        // flow + prev of each link (the sum either way round), then across
        // the nodes.
        Vd S[4];
        linkSums(fl, pr, S);
        Vd s = vadd(vadd(vadd(S[0], S[1]), S[2]), S[3]);
        if (up) {
            Vd in2, in3;
            linkSumsHigh(fl + rowLinks, pr + rowLinks, in2, in3);
            s = vsub(s, in3);
            s = vsub(s, vshift(carry2, in2));
        }
        s = vsub(s, vshift(carry1, S[1]));
        if (down) {
            Vd in0;
            linkSumsLow(fl - rowLinks, pr - rowLinks, in0);
            s = vsub(s, vshift(carry0, in0));
        }
        const Vd H = vload(c.height + n);
        vstore(c.height + n, vsub(H, vmul(K, s)));
        vstore(c.rise + n, vdiv(vneg(s), A));
    }
    for (; u < nx; ++u) {
        const std::size_t n = base + std::size_t(u);
        const double s = netOutflow(c.inst, n);
        c.height[n] = c.height[n] - c.K * s;
        c.rise[n] = -s / c.area;
    }
}

// netOutflow from the rows' link sums: o, then link 3 from above at u,
// link 2 from above at u - 1, link 1 of the row at u - 1 and link 0 from
// below at u - 1, each only where that row exists.
template <bool Up, bool Down> FK inline void heightsSums(const Ctx &c, int v) {
    const std::size_t base = std::size_t(v) * std::size_t(c.nx);
    const double *o = sums(c, v, kOut), *s1 = sums(c, v, 1);
    const double *s3u = Up ? sums(c, v + 1, 3) : nullptr, *s2u = Up ? sums(c, v + 1, 2) : nullptr;
    const double *s0d = Down ? sums(c, v - 1, 0) : nullptr;
    double *height = c.height + base, *rise = c.rise + base;
    const Vd K = vset1(c.K), A = vset1(c.area), invA = vset1(c.invArea);
    const bool pow2 = c.areaPow2;
    int u = 0;
    for (; u + W <= c.nx; u += W) {
        Vd s = vload(o + u);
        if (Up) {
            s = vsub(s, vload(s3u + u));
            s = vsub(s, vload(s2u + u - 1));
        }
        s = vsub(s, vload(s1 + u - 1));
        if (Down) s = vsub(s, vload(s0d + u - 1));
        vstore(height + u, vsub(vload(height + u), vmul(K, s)));
        vstore(rise + u, pow2 ? vmul(vneg(s), invA) : vdiv(vneg(s), A));
    }
    heightsSumsNodes(c, u, c.nx, o, s3u, s2u, s1, s0d, height, rise);
}

// Row v's heights, once the link sums of rows v - 1 .. v + 1 are there
// (with scratch) or from flow and prev.
FK inline void heightsRowAny(const Ctx &c, int v) {
    if (!c.soa) return heightsRow(c, v);
    const bool up = v + 1 < c.nz, down = v >= 1;
    if (up && down)
        heightsSums<true, true>(c, v);
    else if (up)
        heightsSums<true, false>(c, v);
    else if (down)
        heightsSums<false, true>(c, v);
    else
        heightsSums<false, false>(c, v);
}

// Row v's flows, then row v - 1's heights (inside the flows where it can).
FK inline void flowsHeightsRow(const Ctx &c, int v) {
    if (!c.soa) {
        flowsRow(c, v);
        if (v >= 1) heightsRow(c, v - 1);
        return;
    }
    if (c.nz < 2) {
        flowsRowAlone<true>(c, v);
    } else if (v == 0) {
        flowsRowT<true, false, false, 1>(c, v);
    } else if (v == c.nz - 1) {
        if (v >= 2) {
            if (c.areaPow2)
                flowsRowT<true, true, true, 2>(c, v);
            else
                flowsRowT<true, true, false, 2>(c, v);
        } else {
            if (c.areaPow2)
                flowsRowT<true, false, true, 2>(c, v);
            else
                flowsRowT<true, false, false, 2>(c, v);
        }
    } else if (v >= 2) {
        if (c.areaPow2)
            flowsRowT<true, true, true>(c, v);
        else
            flowsRowT<true, true, false>(c, v);
    } else {
        if (c.areaPow2)
            flowsRowT<true, false, true>(c, v);
        else
            flowsRowT<true, false, false>(c, v);
    }
}

// ---- Entry points --------------------------------------------------------------

FK_ENTRY FK void effectorPressure(FluidInstance *inst) {
    const Ctx c = makeCtx(inst);
    for (int v = 0; v < c.nz; ++v) pressureRow(c, v);
}

// The caller has checked dt and exchanged the buffers.
FK_ENTRY FK void flows(FluidInstance *inst) {
    const Ctx c = makeCtx(inst);
    for (int v = 0; v < c.nz; ++v) flowsRow(c, v);
}

FK_ENTRY FK void heights(FluidInstance *inst) {
    const Ctx c = makeCtx(inst);
    if (!c.soa) {
        for (int v = 0; v < c.nz; ++v) heightsRow(c, v);
        return;
    }
    if (c.nz <= 0) return;
    sumsRow(c, 0);
    for (int v = 0; v < c.nz; ++v) {
        if (v + 1 < c.nz) sumsRow(c, v + 1);
        heightsRowAny(c, v);
    }
}

// updateFlows and updateHeights in one pass: row v - 1's heights as soon
// as row v's flows are done. The caller has checked dt and exchanged the
// buffers.
FK_ENTRY FK void flowsHeights(FluidInstance *inst) {
    const Ctx c = makeCtx(inst);
    if (c.nz <= 0) return;
    for (int v = 0; v < c.nz; ++v) flowsHeightsRow(c, v);
    heightsRowAny(c, c.nz - 1);
}

// Row v's flows read the pressure of rows v - 1 .. v + 1 and the heights
// before the step; row v - 1's heights read the flows of rows v - 2 .. v.
// So: pressure one row ahead, heights one row behind. The caller has checked
// dt and exchanged the buffers.
//
// Iteration v of that pass, for v = 0 .. nz: row v + 1's pressure (and at
// v = 0 row 0's), row v's flows and row v - 1's heights; iteration nz is the
// last row's heights.
FK inline void stepIteration(const Ctx &c, int v) {
    if (v == c.nz) return heightsRowAny(c, c.nz - 1);
    if (v == 0) pressureRow(c, 0);
    if (v + 1 < c.nz) pressureRow(c, v + 1);
    flowsHeightsRow(c, v);
}

FK_ENTRY FK void stepPasses(FluidInstance *inst) {
    const Ctx c = makeCtx(inst);
    if (c.nz <= 0) return;
    for (int v = 0; v <= c.nz; ++v) stepIteration(c, v);
}

// The same passes shared out in bands of rows (fast_kernels.cpp). The bands
// run side by side: each writes only rows no other band reads meanwhile.
// Band [s, e) computes the pressure of rows s .. e - 1, the flows of rows
// s + 1 .. e - 2 and the heights of rows s + 2 .. e - 3, with its own ring
// of the scratch; the first band starts its flows and heights at row 0, the
// last ends them at row nz - 1. Then the seam at each inner border m: the
// flows of rows m - 1 and m, whose neighbours' pressure is now there, and
// the heights of rows m - 2 .. m + 1 from flow and prev. Seams at least 8
// rows apart touch disjoint rows and may run side by side too. Every node's
// arithmetic is unchanged. Needs bands of 8 rows or more.
FK_ENTRY FK void stepBand(FluidInstance *inst, int s, int e, int ring) {
    Ctx c = makeCtx(inst);
    if (c.soa) c.scr += std::size_t(ring) * FluidInstance::kLinkScratchRing * c.stride;
    const bool last = e == c.nz;
    pressureRow(c, s);
    if (s > 0) pressureRow(c, s + 1);
    for (int v = s == 0 ? 0 : s + 1; v < (last ? c.nz : e - 1); ++v) {
        if (v + 1 < e) pressureRow(c, v + 1);
        if (s > 0 && v <= s + 2) {
            // Row s + 1's heights wait for row s's flows.
            flowsRow(c, v);
            if (c.soa) sumsRow(c, v);
        } else {
            flowsHeightsRow(c, v);
        }
    }
    if (last) heightsRowAny(c, c.nz - 1);
}

FK_ENTRY FK void stepSeam(FluidInstance *inst, int m) {
    const Ctx c = makeCtx(inst);
    flowsRow(c, m - 1);
    flowsRow(c, m);
    for (int v = m - 2; v <= m + 1; ++v) heightsRow(c, v);
}

// ---- Several steps in one pass ---------------------------------------------------
//
// Step i + 1's iteration v reads the heights of rows up to v + 1 as step i
// leaves them (its pressure reads row v + 1's, its flows rows v - 1 .. v + 1)
// and writes rows v - 1 .. v + 1 of the pressure, of its flow buffer (step
// i's prev) and of the heights, all of which step i has read for the last
// time by the end of its iteration v + 2. So step i + 1 may run iteration v
// once step i has finished iterations 0 .. v + 2 (all of them, for the last
// two): every value read is then the one the steps in turn would read, and
// a row is still in the caches when the next step comes to it. Each step
// sums its links in a ring of its own. Needs the scratch (soa).

FK inline Ctx waveCtx(FluidInstance *inst, const WaveJob &job, int i) {
    const WaveStep &s = job.steps[i];
    Ctx c = makeCtx(inst, s.flow, s.prev, s.dt, *s.effectors);
    c.scr += std::size_t(i % job.rings) * FluidInstance::kLinkScratchRing * c.stride;
    return c;
}

// Iterations step i needs of step i - 1 before its iteration v.
FK inline int waveNeeds(int v, int nz) { return v + 3 < nz + 1 ? v + 3 : nz + 1; }

// Every step of the job on this thread, step i kWaveLag iterations behind
// step i - 1 (so the need above is met when its turn comes).
constexpr int kWaveLag = 2;
FK_ENTRY FK void waveSweep(FluidInstance *inst, WaveJob *job) {
    const int n = job->count;
    Ctx c[kWaveSteps];
    for (int i = 0; i < n; ++i) c[i] = waveCtx(inst, *job, i);
    const int nz = c[0].nz;
    for (int w = 0; w <= nz + kWaveLag * (n - 1); ++w)
        for (int i = 0; i < n; ++i) {
            const int v = w - kWaveLag * i;
            if (v >= 0 && v <= nz) stepIteration(c[i], v);
        }
}

// Step i alone, waiting for step i - 1 on another thread as it needs.
FK_ENTRY FK void waveStep(FluidInstance *inst, WaveJob *job, int i) {
    const Ctx c = waveCtx(inst, *job, i);
    const int nz = c.nz;
    std::atomic<int> *before = i > 0 ? &job->progress[i - 1].done : nullptr;
    std::atomic<int> &mine = job->progress[i].done;
    int seen = 0;
    for (int v = 0; v <= nz; ++v) {
        if (before) {
            const int need = waveNeeds(v, nz);
            for (int spins = 0; seen < need; ++spins) {
                seen = before->load(std::memory_order_acquire);
                if (seen >= need) break;
                if (spins < 4096)
                    _mm_pause();
                else
                    std::this_thread::yield();
            }
        }
        stepIteration(c, v);
        mine.store(v + 1, std::memory_order_release);
    }
}
