// The fast kernels against the plain loops: after many steps every buffer
// must hold the same bytes, on every vector path this processor has, for
// odd grids, every kind of border, effectors anywhere and of any sign, and
// heights that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fluid/effectors.h"
#include "fluid/fast_kernels.h"
#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "fluid/solver.h"
#include "fluid/step_pool.h"
#include "tests/fluid_fake_items.h"
#include "plugin/fluid_handler.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<KernelPath> fastPaths() {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx2})
        if (kernelPathAvailable(p)) paths.push_back(p);
    return paths;
}

// Pins a path for the scope; the best one again afterwards.
struct PinnedPath {
    explicit PinnedPath(KernelPath p) { EXPECT_TRUE(setKernelPath(p)); }
    ~PinnedPath() { resetKernelPath(); }
};

// The step's threads for the scope; automatic again afterwards.
struct PinnedThreads {
    explicit PinnedThreads(int t) { setStepThreads(t); }
    ~PinnedThreads() { setStepThreads(StepThreads::Automatic); }
};

struct Instance {
    FluidInstance *p;
    Instance() {
        const char *error = nullptr;
        p = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
    }
    ~Instance() { fluidDestroy(p); }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    FluidInstance *operator->() const { return p; }
};

// First differing buffer and element, or empty. Bytes are compared, except
// that with anyNaN two NaNs match whatever their sign and payload: when both
// operands of an addition or multiplication are NaN, the one that survives
// depends on which the compiler made the first operand, and that differs
// between builds of the plain loops themselves.
std::string difference(const FluidInstance *a, const FluidInstance *b, bool anyNaN = false) {
    const std::size_t n = std::size_t(a->nodesX) * std::size_t(a->nodesZ);
    struct Buf {
        const char *name;
        const double *x, *y;
        std::size_t count;
    } bufs[] = {{"pressure", a->pressure, b->pressure, n},
                {"height", a->height, b->height, n},
                {"riseRate", a->riseRate, b->riseRate, n},
                {"flow", a->flow, b->flow, 4 * n},
                {"flowPrev", a->flowPrev, b->flowPrev, 4 * n}};
    for (const Buf &buf : bufs) {
        if (std::memcmp(buf.x, buf.y, buf.count * sizeof(double)) == 0) continue;
        for (std::size_t i = 0; i < buf.count; ++i)
            if (std::memcmp(buf.x + i, buf.y + i, sizeof(double)) != 0 &&
                !(anyNaN && std::isnan(buf.x[i]) && std::isnan(buf.y[i])))
                return std::string(buf.name) + "[" + std::to_string(i) + "]: " + std::to_string(buf.x[i]) + " vs " +
                       std::to_string(buf.y[i]);
    }
    return {};
}

struct Case {
    const char *name;
    int gridX, gridZ;
    double edge;
    double core, falloff;
    std::vector<fake::Item> effectors;
    // Starting heights: 1 adds a NaN, 2 also infinities. Only NaNs of one
    // payload arise from the first, so its bytes must match exactly; the
    // infinities make NaNs of another sign (inf - inf), which may meet.
    int nonFinite;
};

// The grid spans X from -1.3 to 2.9 and Z from 0.4 to 3.1.
fake::Item at(double x, double y, double z, double vx = 0.0, double vz = 0.0, double scaleX = 1.0) {
    return fake::Item{"FluidNull", {x, y, z}, {vx, 0.0, vz}, {scaleX, 1.0, 1.0}};
}

std::vector<fake::Item> mixedEffectors() {
    return {
        at(0.8, 0.1, 1.7, 3.0, -2.0),         // inside, moving across
        at(-1.4, 0.0, 0.5, 0.0, 4.0),         // straddling the -X border
        at(3.0, -0.2, 3.2),                   // straddling a corner
        at(40.0, 0.0, -30.0),                 // far outside
        at(1.9, 0.3, 2.2, -5.0, 0.0, -1.5),   // negative X scale
        at(0.2, 0.0, 0.9, 0.0, 0.0, 0.0),     // zero pressure
        at(2.0, 0.05, 0.7, 0.0, 0.0, 1e-300), // a pressure that underflows in the ramp
    };
}

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"odd 37x23, no border", 37, 23, 0.0, 0.3, 0.9, mixedEffectors(), 0},
        {"Edge exactly 0.0001, no border", 31, 17, 0.0001, 0.3, 0.9, mixedEffectors(), 0},
        {"Edge just above 0.0001, border without ramp", 31, 17, 0.00011, 0.3, 0.9, mixedEffectors(), 0},
        {"Edge of a few cells", 41, 29, 0.45, 0.3, 0.9, mixedEffectors(), 0},
        {"wide border, clamped to half the grid", 19, 33, 1e9, 0.3, 0.9, mixedEffectors(), 0},
        {"CoreRadius above Falloff", 29, 21, 0.3, 0.8, 0.4, mixedEffectors(), 0},
        {"every effector covers every node", 23, 19, 0.0, 0.1, 50.0, mixedEffectors(), 0},
        {"a height that is NaN", 33, 27, 0.3, 0.3, 0.9, mixedEffectors(), 1},
        {"heights NaN and infinite", 33, 27, 0.3, 0.3, 0.9, mixedEffectors(), 2},
        {"smallest grid", 2, 2, 0.0, 0.3, 2.0, mixedEffectors(), 0},
        {"two columns of points", 2, 13, 0.2, 0.3, 0.9, mixedEffectors(), 0},
        {"two rows of points", 17, 2, 0.2, 0.3, 0.9, mixedEffectors(), 0},
        {"a multiple of every vector width", 63, 31, 0.2, 0.3, 0.9, mixedEffectors(), 0},
        {"rows of 23 nodes: a short last block of seven", 22, 15, 0.0, 0.1, 50.0, mixedEffectors(), 0},
        {"no effector", 21, 15, 0.0, 0.3, 0.9, {}, 0},
        {"forty effectors and more", 45, 39, 0.25, 0.2, 0.6,
         [] {
             std::vector<fake::Item> v;
             for (int k = 0; k < 44; ++k)
                 v.push_back(at(-1.5 + 0.11 * k, 0.02 * (k % 5), 0.3 + 0.07 * k, 0.5 * (k % 3), -0.4 * (k % 2),
                                k % 4 == 0 ? -1.0 : 1.0));
             return v;
         }(),
         0},
        {"effector positions not finite", 25, 25, 0.0, 0.3, 0.9,
         [] {
             auto v = mixedEffectors();
             v.push_back(at(kNaN, 0.0, 1.0));
             v.push_back(at(1.0, kNaN, 1.0));
             v.push_back(at(kInf, 0.0, 1.0));
             v.push_back(at(1.0, -kInf, 2.0));
             return v;
         }(),
         0},
    };
    return all;
}

void setUp(FluidInstance *f, const Case &c) {
    f->MinX = -1.3;
    f->MaxX = 2.9;
    f->MinZ = 0.4;
    f->MaxZ = 3.1;
    f->GridX = c.gridX;
    f->GridZ = c.gridZ;
    f->Edge = c.edge;
    f->CoreRadius = c.core;
    f->Falloff = c.falloff;
    f->Damping = 0.7;
    f->EdgeDamping = 12.0;
    computeGrid(f);
    allocateBuffers(f);
}

void disturb(FluidInstance *f, unsigned seed, int nonFinite) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.05, 0.05);
    const std::size_t n = std::size_t(f->nodesX) * std::size_t(f->nodesZ);
    for (std::size_t i = 0; i < n; ++i) f->height[i] = d(rng);
    for (std::size_t i = 0; i < 4 * n; ++i) {
        f->flow[i] = d(rng);
        f->flowPrev[i] = d(rng);
    }
    if (nonFinite >= 1) f->height[n / 3] = kNaN;
    if (nonFinite >= 2) {
        f->height[n / 2] = kInf;
        f->height[n - 2] = -kInf;
    }
}

// The large grid's thread counts: 1, 2, 3, all of the machine's (at least
// 4) and what the automatic setting picks.
std::vector<int> largeGridThreadCounts() {
    const int all = int(std::thread::hardware_concurrency());
    return {1, 2, 3, all > 3 ? all : 4, StepThreads::Automatic};
}

// An instance of case c, disturbed with seed, for each thread count, each
// with the pool that count gives.
std::vector<std::unique_ptr<Instance>> instancesOnThreads(const Case &c, unsigned seed,
                                                          const std::vector<int> &counts) {
    std::vector<std::unique_ptr<Instance>> runs;
    for (int threads : counts) {
        PinnedThreads pin(threads);
        runs.push_back(std::make_unique<Instance>());
        setUp(runs.back()->p, c);
        disturb(runs.back()->p, seed, c.nonFinite);
    }
    return runs;
}

} // namespace

TEST(PerfIdentity, StepsGiveTheReferenceBytes) {
    const auto paths = fastPaths();
    ASSERT_FALSE(paths.empty()) << "no vector path on this build";
    // Forced counts share every grid of 16 rows or more out in bands of 8
    // rows or more: 2 and 3 bands, and as many as the grid allows.
    for (int threads : {1, 2, 3, 64})
        for (KernelPath path : paths) {
            PinnedPath pin(path);
            PinnedThreads split(threads);
            for (const Case &c : cases()) {
                SCOPED_TRACE(std::string(kernelPathName(path)) +
                             (threads > 1 ? ", " + std::to_string(threads) + " threads: " : ": ") + c.name);
                fake::Items items(c.effectors);
                Instance ref, fast;
                setUp(ref.p, c);
                setUp(fast.p, c);
                ASSERT_TRUE(hasBuffers(ref.p) && hasBuffers(fast.p));
                disturb(ref.p, 7, c.nonFinite);
                disturb(fast.p, 7, c.nonFinite);

                // A zero-length step first, as every start has, then steps of
                // three lengths.
                for (int s = 0; s < 80; ++s) {
                    const double dt = s == 0 ? 0.0 : 0.002 + 0.001 * (s % 3);
                    for (FluidInstance *f : {ref.p, fast.p}) {
                        f->prevTime = f->time;
                        f->time = f->time + dt;
                    }
                    solverStepReference(ref.p);
                    solverStep(fast.p);
                    const std::string diff = difference(ref.p, fast.p, c.nonFinite == 2);
                    ASSERT_EQ(diff, "") << "after step " << s;
                }
                if (c.nonFinite) {
                    const std::size_t n = std::size_t(fast->nodesX) * std::size_t(fast->nodesZ);
                    std::size_t nans = 0;
                    for (std::size_t i = 0; i < n; ++i) nans += std::isnan(fast->height[i]);
                    EXPECT_GT(nans, n / 10) << "the NaN should have spread";
                }
            }
        }
}

// The step's wave setting for the scope; automatic again afterwards.
struct PinnedWave {
    explicit PinnedWave(int n) { setStepWave(n); }
    ~PinnedWave() { setStepWave(StepWave::Automatic); }
};

// Frames of several steps run together through the rows (solverSteps), with
// the effectors moving between steps: after every frame the bytes of the
// plain loops stepped one at a time, for passes of 2, 3 and all the steps
// of a frame, on one thread and shared out a step a thread. A frame of
// steps of no length is among them (those go alone), and a frame longer
// than one pass.
TEST(PerfIdentity, StepRunsGiveTheReferenceBytes) {
    const auto paths = fastPaths();
    ASSERT_FALSE(paths.empty()) << "no vector path on this build";
    struct Frame {
        int steps;
        double dt;
    };
    const Frame frames[] = {{1, 0.0}, {10, 0.002}, {3, 0.0031}, {4, 0.0}, {kMaxStepRun + 3, 0.0017}, {7, 0.0025}};
    for (int wave : {2, 3, kMaxStepRun})
        for (int threads : {1, 2, 3, 64})
            for (KernelPath path : paths) {
                PinnedPath pin(path);
                PinnedThreads split(threads);
                PinnedWave passes(wave);
                for (const Case &c : cases()) {
                    SCOPED_TRACE(std::string(kernelPathName(path)) + ", passes of " + std::to_string(wave) + ", " +
                                 std::to_string(threads) + " threads: " + c.name);
                    fake::Items items(c.effectors);
                    Instance ref, fast;
                    setUp(ref.p, c);
                    setUp(fast.p, c);
                    ASSERT_TRUE(hasBuffers(ref.p) && hasBuffers(fast.p));
                    disturb(ref.p, 3, c.nonFinite);
                    disturb(fast.p, 3, c.nonFinite);
                    int f = 0;
                    for (const Frame &frame : frames) {
                        for (int s = 0; s < frame.steps; ++s) {
                            ref->prevTime = ref->time;
                            ref->time = ref->time + frame.dt;
                            solverStepReference(ref.p);
                        }
                        solverSteps(fast.p, frame.steps, frame.dt);
                        ASSERT_EQ(difference(ref.p, fast.p, c.nonFinite == 2), "") << "after frame " << f;
                        ASSERT_EQ(std::memcmp(&ref->time, &fast->time, sizeof(double)), 0);
                        ASSERT_EQ(std::memcmp(&ref->prevTime, &fast->prevTime, sizeof(double)), 0);
                        ASSERT_EQ(std::memcmp(&ref->effectors, &fast->effectors, sizeof(EffectorTable)), 0);
                        ++f;
                    }
                }
            }
}

// Damping, EdgeDamping and Edge changed on the instance between steps, as a
// host or a panel may (Edge with computeGrid only: the buffers stay, the
// ramp's width changes): each step damps by the values of that step. The
// pairs put Damping above, equal to and below EdgeDamping, at zero, below
// zero, and past the finite.
TEST(PerfIdentity, DampingChangedBetweenStepsGivesTheReferenceBytes) {
    struct Setting {
        double damping, edgeDamping, edge;
    };
    const Setting settings[] = {
        {0.7, 12.0, 0.45}, {12.0, 0.7, 0.45}, {3.0, 3.0, 0.45},     {0.0, 40.0, 0.8},  {-5.0, 2.5, 0.8},
        {0.7, 12.0, 0.0},  {0.7, 12.0, 0.11}, {1e308, -1e308, 0.3}, {kInf, 12.0, 0.3}, {0.7, kInf, 0.3},
        {kNaN, 12.0, 0.3}, {0.7, kNaN, 0.3},  {0.7, 12.0, 1e9},     {1.0, 10.0, 0.45},
    };
    const Case c{"41x29, settings changing", 41, 29, 0.45, 0.3, 0.9, mixedEffectors(), 0};
    for (int threads : {1, 3})
        for (KernelPath path : fastPaths()) {
            PinnedPath pin(path);
            PinnedThreads split(threads);
            SCOPED_TRACE(std::string(kernelPathName(path)) + ", " + std::to_string(threads) + " threads");
            fake::Items items(c.effectors);
            Instance ref, fast;
            setUp(ref.p, c);
            setUp(fast.p, c);
            ASSERT_TRUE(hasBuffers(ref.p) && hasBuffers(fast.p));
            disturb(ref.p, 11, 0);
            disturb(fast.p, 11, 0);
            int s = 0;
            for (const Setting &set : settings) {
                for (FluidInstance *f : {ref.p, fast.p}) {
                    f->Damping = set.damping;
                    f->EdgeDamping = set.edgeDamping;
                    f->Edge = set.edge;
                    computeGrid(f);
                }
                ASSERT_TRUE(hasBuffers(fast.p));
                for (int k = 0; k < 3; ++k, ++s) {
                    for (FluidInstance *f : {ref.p, fast.p}) {
                        f->prevTime = f->time;
                        f->time = f->time + (s == 0 ? 0.0 : 0.003);
                    }
                    solverStepReference(ref.p);
                    solverStep(fast.p);
                    ASSERT_EQ(difference(ref.p, fast.p), "")
                        << "Damping " << set.damping << ", EdgeDamping " << set.edgeDamping << ", Edge " << set.edge
                        << ", step " << s;
                }
                // Back to ordinary values, so that the next pair starts from
                // numbers rather than from whatever the last one made.
                disturb(ref.p, 11 + unsigned(s), 0);
                disturb(fast.p, 11 + unsigned(s), 0);
            }
        }
}

// A grid large enough for the automatic setting to share it out, stepped
// on 1, 2, 3 and as many threads as the machine has (and on what the
// automatic setting picks, ONDARA_THREADS included): the same bits as the
// plain loops every time. Then with the pools stopped as at module
// shutdown: the steps go on, on the caller's thread, with the same bits.
TEST(PerfIdentity, LargeGridStepsGiveTheSameBitsOnAnyThreadCount) {
    const Case c{"701 x 521 nodes", 700, 520, 0.3, 0.05, 0.3, mixedEffectors(), 1};
    fake::Items items(c.effectors);
    auto stepAll = [](const std::vector<FluidInstance *> &fs, int steps, bool reference) {
        for (int s = 0; s < steps; ++s)
            for (FluidInstance *f : fs) {
                f->prevTime = f->time;
                f->time = f->time + (s == 0 ? 0.0 : 0.003);
                if (reference && f == fs.front())
                    solverStepReference(f);
                else
                    solverStep(f);
            }
    };
    Instance ref;
    setUp(ref.p, c);
    disturb(ref.p, 5, c.nonFinite);
    const std::vector<int> counts = largeGridThreadCounts();
    std::vector<std::unique_ptr<Instance>> runs = instancesOnThreads(c, 5, counts);
    for (std::size_t k = 0; k < runs.size(); ++k)
        if (counts[k] > 1) {
            ASSERT_NE((*runs[k])->stepPool, nullptr) << counts[k];
            EXPECT_EQ((*runs[k])->stepPool->threads(), counts[k]);
        }
    std::vector<FluidInstance *> fs = {ref.p};
    for (auto &r : runs) fs.push_back(r->p);
    for (int round = 0; round < 2; ++round) {
        {
            PinnedThreads pin(64); // no more than each pool has
            stepAll(fs, 6, true);
        }
        for (std::size_t k = 0; k < runs.size(); ++k)
            ASSERT_EQ(difference(ref.p, runs[k]->p), "") << counts[k] << " threads, round " << round;
        // The second round after every pool has stopped.
        stopStepPools();
    }
    runs.clear(); // destroying instances whose pools have stopped
}

// The same large grid a frame at a time (solverSteps), with the automatic
// setting's passes of several steps: on one thread, on 2, 3 and all of the
// machine's a step each, and on what the automatic setting picks; then with
// the pools stopped, on the caller's thread alone.
TEST(PerfIdentity, LargeGridStepRunsGiveTheSameBitsOnAnyThreadCount) {
    const Case c{"701 x 521 nodes", 700, 520, 0.3, 0.05, 0.3, mixedEffectors(), 1};
    fake::Items items(c.effectors);
    Instance ref;
    setUp(ref.p, c);
    disturb(ref.p, 9, c.nonFinite);
    const std::vector<int> counts = largeGridThreadCounts();
    std::vector<std::unique_ptr<Instance>> runs = instancesOnThreads(c, 9, counts);
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < 6; ++s) {
            ref->prevTime = ref->time;
            ref->time = ref->time + 0.003;
            solverStepReference(ref.p);
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            PinnedThreads pin(counts[k]);
            solverSteps(runs[k]->p, 6, 0.003);
            ASSERT_EQ(difference(ref.p, runs[k]->p), "") << counts[k] << " threads, round " << round;
        }
        stopStepPools();
    }
    runs.clear();
}

// The three passes one at a time, on buffers that are not aligned to
// anything (plain vectors, offset by one element), and on grids no real
// instance gets buffers for; without the solver's scratch (buffers that are
// not the instance's own) and with one that is misaligned and wider than
// it need be.
TEST(PerfIdentity, PassesOneAtATimeOnUnalignedBuffers) {
    struct Grid {
        int nx, nz;
        double edge;
    };
    const Grid grids[] = {{1, 1, 0.0}, {1, 9, 0.0}, {9, 1, 0.0},   {2, 2, 0.5},   {13, 2, 0.5},
                          {3, 7, 0.5}, {7, 3, 0.0}, {13, 11, 0.5}, {16, 16, 0.0}, {27, 18, 1.5}};
    const auto paths = fastPaths();
    for (KernelPath path : paths)
        for (bool scratch : {false, true}) {
            PinnedPath pin(path);
            for (const Grid &g : grids) {
                SCOPED_TRACE(std::string(kernelPathName(path)) + (scratch ? " with scratch: " : ": ") +
                             std::to_string(g.nx) + " x " + std::to_string(g.nz));
                const std::size_t n = std::size_t(g.nx) * std::size_t(g.nz);
                const std::size_t stride = std::size_t(g.nx) + 11;
                std::vector<double> sums(3 + FluidInstance::kLinkScratchRing * stride, 1e300);
                std::vector<double> store[2];
                FluidInstance inst[2];
                for (int k = 0; k < 2; ++k) {
                    store[k].assign(1 + 11 * n, 0.0);
                    double *b = store[k].data() + 1;
                    FluidInstance &f = inst[k];
                    f.nodesX = g.nx;
                    f.nodesZ = g.nz;
                    f.GridX = g.nx - 1;
                    f.GridZ = g.nz - 1;
                    f.MinX = -0.2;
                    f.MinZ = 0.1;
                    // Every other grid with a cell area that is a power of two
                    // (1/16), where the rise rate may multiply by its reciprocal.
                    const bool pow2 = (&g - grids) % 2 == 1;
                    f.cellDX = pow2 ? 0.5 : 0.31;
                    f.cellDZ = pow2 ? 0.125 : 0.27;
                    f.Edge = g.edge;
                    f.edgeCellsX = g.edge > 0 ? g.nx / 3 : 0;
                    f.edgeCellsZ = g.edge > 0 ? g.nz / 2 : 0;
                    f.CoreRadius = 0.4;
                    f.Falloff = 1.1;
                    f.pressure = b;
                    f.height = b + n;
                    f.riseRate = b + 2 * n;
                    f.flow = b + 3 * n;
                    f.flowPrev = b + 7 * n;
                    if (scratch) {
                        // Stale values everywhere: nothing may be read before it is written.
                        f.linkScratch = sums.data() + 3;
                        f.linkScratchStride = stride;
                    }
                    std::mt19937 rng(11);
                    std::uniform_real_distribution<double> d(-1.0, 1.0);
                    for (std::size_t i = 0; i < n; ++i) f.height[i] = 0.2 * d(rng);
                    for (std::size_t i = 0; i < 8 * n; ++i) f.flow[i] = d(rng); // both flow buffers
                    if (n > 4) {
                        f.height[n / 2] = kNaN;
                        f.height[1] = -kInf;
                    }
                    f.prevTime = 0.5;
                    f.time = 0.504;
                }
                const double pos[3][3] = {{0.5, 0.1, 0.8}, {-0.3, 0.0, 0.2}, {2.0, -0.1, 1.4}};
                const double pr[3] = {1000.0, -2500.0, 700.0};
                for (FluidInstance &f : inst) {
                    f.effectors.effectorCount = 3;
                    for (int j = 0; j < 3; ++j) {
                        for (int a = 0; a < 3; ++a) f.effectors.effectorPos[j][a] = pos[j][a];
                        f.effectors.effectorPressure[j] = pr[j];
                    }
                }

                applyEffectorPressureReference(&inst[0]);
                applyEffectorPressure(&inst[1]);
                EXPECT_EQ(difference(&inst[0], &inst[1]), "") << "effector field";
                updateFlowsReference(&inst[0]);
                updateFlows(&inst[1]);
                EXPECT_EQ(difference(&inst[0], &inst[1]), "") << "flows";
                updateHeightsReference(&inst[0]);
                updateHeights(&inst[1]);
                EXPECT_EQ(difference(&inst[0], &inst[1]), "") << "heights";
                // And flows and heights in one pass, as the benchmarks time it.
                for (FluidInstance &f : inst) {
                    f.prevTime = f.time;
                    f.time = f.time + 0.003;
                }
                updateFlowsReference(&inst[0]);
                updateHeightsReference(&inst[0]);
                fastFlowsAndHeights(&inst[1]);
                EXPECT_EQ(difference(&inst[0], &inst[1]), "") << "flows and heights in one pass";
                // And all three in one pass.
                for (FluidInstance &f : inst) {
                    f.prevTime = f.time;
                    f.time = f.time + 0.002;
                }
                applyEffectorPressureReference(&inst[0]);
                updateFlowsReference(&inst[0]);
                updateHeightsReference(&inst[0]);
                fastStepPasses(&inst[1]);
                // By now NaN meets NaN in some sums: any NaN matches.
                EXPECT_EQ(difference(&inst[0], &inst[1], true), "") << "the step's passes in one";
            }
        }
}

// Every path in turn must be selectable, and the default must be the best.
TEST(PerfIdentity, PathSelection) {
    EXPECT_TRUE(kernelPathAvailable(KernelPath::Reference));
    EXPECT_TRUE(setKernelPath(KernelPath::Reference));
    EXPECT_EQ(kernelPath(), KernelPath::Reference);
    resetKernelPath();
    const KernelPath best = kernelPathAvailable(KernelPath::Avx2)   ? KernelPath::Avx2
                            : kernelPathAvailable(KernelPath::Sse2) ? KernelPath::Sse2
                                                                    : KernelPath::Reference;
    EXPECT_EQ(kernelPath(), best);
#if defined(__i386__) || defined(__x86_64__)
    // Both builds, 32-bit too, take AVX2 exactly when the processor (and the
    // system, for the wide registers) has it.
    __builtin_cpu_init();
    EXPECT_EQ(kernelPathAvailable(KernelPath::Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_TRUE(kernelPathAvailable(KernelPath::Sse2));
#endif
}
