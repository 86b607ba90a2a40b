// The solver's passes against their plain loops, side by side in one run:
// the effector field, flows + heights, a whole step, a live frame through
// the built module file, a precalculation, the noise and the splash
// evaluate; and the single-core memory bandwidth of this machine, so that
// the large grids can be judged against it. At the end a table of ratios.
//
// Grids are G x G points (GridX = GridZ = G), so (G + 1)^2 nodes; cells of
// 1.0; forty effectors. Times per node are per node and step, in CPU time
// (the benchmarks are single-threaded; CPU time leaves out what other
// processes on a shared machine take).
#if defined(__linux__)
#include <sched.h>
#endif
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fluid/effectors.h"
#include "fluid/fast_kernels.h"
#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "fluid/precalc.h"
#include "fluid/solver.h"
#include "fluid/surface_io.h"
#include "fluid/velocity_out.h"
#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "host/numbers.h"
#include "host/panels.h"
#include "host/scene.h"
#include "plugin/host_services.h"
#include "splash/noise.h"
#include "plugin/settings/fluid_block.h"
#include "splash/flight.h"
#include "splash/splash_instance.h"
#include "plugin/fluid_handler.h"
#include "plugin/records.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

namespace {

constexpr int kEffectors = 40;
constexpr double kFps = 30.0;
constexpr int kStepsPerFrame = 10;
constexpr double kStep = 1.0 / kFps / kStepsPerFrame;
// Effector reach in the spread scene, in cells: full pressure within 4,
// none from 10 on.
constexpr double kCore = 4.0, kFalloff = 10.0;
// The border users get when they turn it on at its suggested width: eight
// cells, damped to 40 at the edge.
constexpr double kBorderCells = 8.0, kBorderDamping = 40.0;

double frac(double x) { return x - std::floor(x); }

// ---- An item service of our own: forty effectors moving in straight lines --

struct Mover {
    char name[16];
    double pos[3];
    double vel[3];
    double scaleX;
};
std::vector<Mover> movers;

HostItemID moverFirst(int type, HostItemID) {
    return type == ITEM_TYPE_OBJECT && !movers.empty() ? &movers[0] : nullptr;
}
HostItemID moverNext(HostItemID id) {
    Mover *m = static_cast<Mover *>(id) + 1;
    return m < movers.data() + movers.size() ? m : nullptr;
}
const char *moverName(HostItemID id) { return static_cast<Mover *>(id)->name; }
void moverParam(HostItemID id, int code, double t, double out[3]) {
    const Mover *m = static_cast<Mover *>(id);
    if (code == ITEM_PARAM_POSITION)
        for (int c = 0; c < 3; ++c) out[c] = m->pos[c] + m->vel[c] * t;
    else if (code == ITEM_PARAM_SCALING) {
        out[0] = m->scaleX;
        out[1] = out[2] = 1.0;
    }
}
const HostItemInfo moverInfo{moverFirst, moverNext, {}, moverName, moverParam};

// Forty effectors spread over [0, ext]^2, just above the water, moving at
// `speed`; one in five pulls (negative X scale).
void placeMovers(double ext, double speed) {
    movers.assign(kEffectors, Mover{});
    for (int k = 0; k < kEffectors; ++k) {
        Mover &m = movers[std::size_t(k)];
        std::snprintf(m.name, sizeof m.name, "FluidNull%02d", k);
        m.pos[0] = ext * frac(0.5 + k * 0.6180339887);
        m.pos[1] = 0.3;
        m.pos[2] = ext * frac(0.25 + k * 0.7548776662);
        m.vel[0] = speed * std::cos(double(k));
        m.vel[2] = speed * std::sin(double(k));
        m.scaleX = k % 5 == 0 ? -0.5 : 1.0;
    }
    fluidHost.items = &moverInfo;
}

// ---- Grids -------------------------------------------------------------------

double extent(int points) { return double(points - 1); }

struct Grid {
    FluidInstance *f = nullptr;
    Grid(int points, double core, double falloff, bool border = false) {
        const char *error = nullptr;
        f = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
        f->MaxX = f->MaxZ = extent(points);
        f->GridX = f->GridZ = points;
        f->CoreRadius = core;
        f->Falloff = falloff;
        if (border) {
            f->Edge = kBorderCells; // cells of 1.0
            f->EdgeDamping = kBorderDamping;
        }
        computeGrid(f);
        allocateBuffers(f);
    }
    ~Grid() { fluidDestroy(f); }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;
    std::size_t nodes() const { return std::size_t(f->nodesX) * std::size_t(f->nodesZ); }
    void advance() {
        f->prevTime = f->time;
        f->time = f->time + kStep;
    }
};

// The state after some steps of the spread scene, restored before every
// timed batch so that every variant computes the same numbers.
struct Snapshot {
    std::vector<double> pressure, height, rise, flow, prev;
    double time = 0.0, prevTime = 0.0;
    void save(const FluidInstance *f, std::size_t n) {
        pressure.assign(f->pressure, f->pressure + n);
        height.assign(f->height, f->height + n);
        rise.assign(f->riseRate, f->riseRate + n);
        flow.assign(f->flow, f->flow + 4 * n);
        prev.assign(f->flowPrev, f->flowPrev + 4 * n);
        time = f->time;
        prevTime = f->prevTime;
    }
    void restore(FluidInstance *f) const {
        std::copy(pressure.begin(), pressure.end(), f->pressure);
        std::copy(height.begin(), height.end(), f->height);
        std::copy(rise.begin(), rise.end(), f->riseRate);
        std::copy(flow.begin(), flow.end(), f->flow);
        std::copy(prev.begin(), prev.end(), f->flowPrev);
        f->time = time;
        f->prevTime = prevTime;
    }
};

constexpr int kWarmSteps = 30;

const Snapshot &warmState(int points) {
    static std::map<int, std::unique_ptr<Snapshot>> cache;
    auto &s = cache[points];
    if (!s) {
        placeMovers(extent(points), 3.0);
        Grid g(points, kCore, kFalloff);
        g.f->time = g.f->prevTime = 0.0;
        solverStep(g.f);
        for (int k = 0; k < kWarmSteps; ++k) {
            g.advance();
            solverStep(g.f);
        }
        s = std::make_unique<Snapshot>();
        s->save(g.f, g.nodes());
    }
    return *s;
}

// Steps timed per batch: one frame on small grids, fewer on the large ones
// so that the plain loops finish in reasonable time.
int batchSteps(int points) { return points <= 256 ? kStepsPerFrame : 2; }

void perNode(benchmark::State &st, double units) {
    st.counters["per_node"] =
        benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Kernel variants: the plain loops, SSE2, and the best path.
// Two: the best path with the step's rows shared by two threads.
enum Variant { Ref, Sse2, Best, Two };
const char *variantName(Variant v) { return v == Ref ? "ref" : v == Sse2 ? "sse2" : v == Two ? "two" : "fast"; }

// One thread unless the variant says two, or unless told to do what the
// module does on its own (automatic).
struct Pin {
    explicit Pin(Variant v, int otherwise = StepThreads::One) {
        if (v == Ref)
            setKernelPath(KernelPath::Reference);
        else if (v == Sse2)
            setKernelPath(KernelPath::Sse2);
        else
            resetKernelPath();
        setStepThreads(v == Two ? StepThreads::Two : otherwise);
    }
    ~Pin() {
        resetKernelPath();
        setStepThreads(StepThreads::One);
    }
};

// ---- Memory bandwidth --------------------------------------------------------

constexpr std::size_t kStreamLength = std::size_t(1) << 23; // 64 MB a vector, twice the last-level cache

struct StreamVectors {
    std::vector<double> a, b, c;
    StreamVectors() : a(kStreamLength, 1.0), b(kStreamLength, 2.0), c(kStreamLength, 0.5) {}
};
StreamVectors &stream() {
    static StreamVectors v;
    return v;
}

void memoryCopy(benchmark::State &st) {
    StreamVectors &v = stream();
    for (auto _ : st) {
        double *__restrict a = v.a.data();
        const double *__restrict b = v.b.data();
        for (std::size_t i = 0; i < kStreamLength; ++i) a[i] = b[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(2 * sizeof(double) * kStreamLength));
}

void memoryTriad(benchmark::State &st) {
    StreamVectors &v = stream();
    const double s = 3.0;
    for (auto _ : st) {
        double *__restrict a = v.a.data();
        const double *__restrict b = v.b.data();
        const double *__restrict c = v.c.data();
        for (std::size_t i = 0; i < kStreamLength; ++i) a[i] = b[i] + s * c[i];
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(3 * sizeof(double) * kStreamLength));
}

// f(t) for t = 0 .. threads - 1, t = 0 on the calling thread; returns when
// all have returned.
template <class F> void onThreads(int threads, const F &f) {
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back([&f, t] { f(t); });
    f(0);
    for (std::thread &t : pool) t.join();
}

// The triad shared out over `threads` threads, each on its own slice (wall
// time): the machine's bandwidth as several cores see it.
void memoryTriadThreads(benchmark::State &st, int threads) {
    StreamVectors &v = stream();
    auto slice = [&v](std::size_t from, std::size_t to) {
        double *__restrict a = v.a.data();
        const double *__restrict b = v.b.data();
        const double *__restrict c = v.c.data();
        for (std::size_t i = from; i < to; ++i) a[i] = b[i] + 3.0 * c[i];
    };
    for (auto _ : st) {
        onThreads(threads, [&](int t) {
            slice(kStreamLength * std::size_t(t) / std::size_t(threads),
                  kStreamLength * std::size_t(t + 1) / std::size_t(threads));
        });
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(3 * sizeof(double) * kStreamLength));
}

// The memory traffic of a pass of steps, a step a thread, without the
// arithmetic: thread t updates the rows of one array in place in order, as
// soon as thread t - 1 is three rows ahead, so that every row goes from
// core to core as a step's buffers do. Rows of 196 KB, a 2048-node row of
// all the buffers; the array is the triad's 64 MB.
void memoryRelay(benchmark::State &st, int threads) {
    StreamVectors &v = stream();
    constexpr std::size_t kRow = 2049 * 12;
    const int rows = int(kStreamLength / kRow);
    std::vector<std::atomic<int>> done(static_cast<std::size_t>(threads));
    auto pass = [&](int t) {
        double *a = v.a.data();
        for (int r = 0; r < rows; ++r) {
            const int need = r + 3 < rows ? r + 3 : rows;
            if (t > 0)
                while (done[std::size_t(t - 1)].load(std::memory_order_acquire) < need) {
                }
            double *row = a + std::size_t(r) * kRow;
            for (std::size_t i = 0; i < kRow; ++i) row[i] = row[i] * 0.5 + 1.0;
            done[std::size_t(t)].store(r + 1, std::memory_order_release);
        }
    };
    for (auto _ : st) {
        for (auto &d : done) d.store(0);
        onThreads(threads, pass);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(std::int64_t(st.iterations()) * threads * std::int64_t(2 * sizeof(double)) *
                         std::int64_t(std::size_t(rows) * kRow));
}

// The compute bound of the thread table: flows + heights in one pass, each
// thread over a grid of its own small enough to stay in its core's cache
// (65 x 65 nodes, some 400 KB), nothing shared, so that what is timed is
// the arithmetic and how the cores' rate holds up when several compute at
// once. Every thread's grid starts from the same state each batch.
constexpr int kComputePoints = 64;
constexpr int kComputePasses = 1000;

void computeThreads(benchmark::State &st, int threads) {
    Pin pin(Best);
    const Snapshot &snap = warmState(kComputePoints);
    std::vector<std::unique_ptr<Grid>> grids;
    for (int t = 0; t < threads; ++t) grids.push_back(std::make_unique<Grid>(kComputePoints, kCore, kFalloff));
    auto passes = [&snap](Grid *g) {
        snap.restore(g->f);
        for (int k = 0; k < kComputePasses; ++k) {
            g->advance();
            fastFlowsAndHeights(g->f);
        }
    };
    for (auto _ : st) {
        onThreads(threads, [&](int t) { passes(grids[std::size_t(t)].get()); });
        benchmark::ClobberMemory();
    }
    perNode(st, double(grids[0]->nodes()) * kComputePasses * threads);
}

// ---- The passes ----------------------------------------------------------------

// cover: every effector reaches every node on its ramp (no culling, one
// division per node and effector).
void effectorField(benchmark::State &st, int points, bool cover, Variant var) {
    Pin pin(var);
    placeMovers(extent(points), 0.0);
    Grid g(points, cover ? 0.5 : kCore, cover ? 10.0 * extent(points) : kFalloff);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-0.1, 0.1);
    for (std::size_t i = 0; i < g.nodes(); ++i) g.f->height[i] = d(rng);
    gatherEffectors(g.f);
    for (auto _ : st) {
        if (var == Ref)
            applyEffectorPressureReference(g.f);
        else
            applyEffectorPressure(g.f);
        benchmark::ClobberMemory();
    }
    perNode(st, double(g.nodes()));
}

// fused: the one-pass form that solverStep uses; otherwise the two passes.
void flowsHeights(benchmark::State &st, int points, Variant var, bool fused) {
    Pin pin(var);
    const Snapshot &snap = warmState(points);
    Grid g(points, kCore, kFalloff);
    const int steps = batchSteps(points);
    for (auto _ : st) {
        st.PauseTiming();
        snap.restore(g.f);
        st.ResumeTiming();
        for (int s = 0; s < steps; ++s) {
            g.advance();
            if (var == Ref) {
                updateFlowsReference(g.f);
                updateHeightsReference(g.f);
            } else if (fused) {
                fastFlowsAndHeights(g.f);
            } else {
                updateFlows(g.f);
                updateHeights(g.f);
            }
        }
        benchmark::ClobberMemory();
    }
    perNode(st, double(g.nodes()) * steps);
}

void wholeStepOn(benchmark::State &st, int points, Variant var, int threads, bool border = false) {
    Pin pin(var, threads);
    const Snapshot &snap = warmState(points);
    placeMovers(extent(points), 3.0);
    Grid g(points, kCore, kFalloff, border);
    const int steps = batchSteps(points);
    for (auto _ : st) {
        st.PauseTiming();
        snap.restore(g.f);
        st.ResumeTiming();
        for (int s = 0; s < steps; ++s) {
            g.advance();
            if (var == Ref)
                solverStepReference(g.f);
            else
                solverStep(g.f);
        }
        benchmark::ClobberMemory();
    }
    perNode(st, double(g.nodes()) * steps);
}

void wholeStep(benchmark::State &st, int points, Variant var) { wholeStepOn(st, points, var, StepThreads::One); }

// The same with the border on.
void borderStep(benchmark::State &st, int points, Variant var) { wholeStepOn(st, points, var, StepThreads::One, true); }

// The best path with the rows shared out over this many threads (wall time).
void threadedStep(benchmark::State &st, int points, int threads) { wholeStepOn(st, points, Best, threads); }

// A frame's steps through solverSteps, several steps a pass over the rows
// (on `threads` threads, a step each), or a step at a time (wave Off).
// bare: no effector (a Prefix no item has), so that the effector field
// costs next to nothing and the step is its memory traffic.
// steps: the frame's steps (a round: as many as threads).
void waveFrame(benchmark::State &st, int points, int threads, int wave, bool bare, int steps) {
    Pin pin(Best, threads);
    setStepWave(wave);
    const Snapshot &snap = warmState(points);
    placeMovers(extent(points), 3.0);
    Grid g(points, kCore, kFalloff);
    if (bare) std::snprintf(g.f->Prefix, sizeof g.f->Prefix, "%s", "NoSuchItem");
    for (auto _ : st) {
        st.PauseTiming();
        snap.restore(g.f);
        st.ResumeTiming();
        solverSteps(g.f, steps, kStep);
        benchmark::ClobberMemory();
    }
    setStepWave(StepWave::Automatic);
    perNode(st, double(g.nodes()) * steps);
}

// The cores this process may run on: "all" of the thread table.
int usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? int(hw) : 1;
}

std::vector<int> threadCounts() {
    std::vector<int> counts = {1, 2, 4, 8};
    const int all = usableCores();
    if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
    return counts;
}

// ---- Through the stand-in host -------------------------------------------------

const host::ModuleFile &moduleFile() {
    static host::ModuleFile file;
    if (!file.loaded() && !file.load(ONDARA_MODULE_PATH))
        std::fprintf(stderr, "module file not loaded: %s\n", file.error().c_str());
    return file;
}

// The settings block of a G x G grid with the bench's effector reach.
std::vector<std::string> settingsLines(int points, int flags) {
    const char *error = nullptr;
    auto *f = static_cast<FluidInstance *>(fluidCreate(&error, nullptr));
    f->MaxX = f->MaxZ = extent(points);
    f->GridX = f->GridZ = points;
    f->CoreRadius = kCore;
    f->Falloff = kFalloff;
    f->StepsPerFrame = kStepsPerFrame;
    f->FirstFrame = 0;
    f->LastFrame = 30;
    f->Flags = flags;
    std::vector<std::string> lines;
    LineWriter writer{0, &lines, [](void *data, const char *buf, int) {
                          static_cast<std::vector<std::string> *>(data)->push_back(buf ? buf : "");
                      }};
    writeFluidBlock(f, &writer);
    fluidDestroy(f);
    return lines;
}

host::Scene hostScene(int points) {
    host::Scene sc;
    sc.fps = kFps;
    host::Item water;
    water.name = "Water";
    water.points = host::gridPoints(0.0, 0.0, extent(points), extent(points), points, points);
    water.displacement = host::Displacement{"WK_Ondara", std::nullopt};
    sc.items.push_back(water);
    placeMovers(extent(points), 3.0);
    for (const Mover &m : movers) {
        host::Item it;
        it.name = m.name;
        const host::Vec3 p0{m.pos[0], m.pos[1], m.pos[2]};
        const host::Vec3 p1{m.pos[0] + 2.0 * m.vel[0], m.pos[1], m.pos[2] + 2.0 * m.vel[2]};
        it.position = host::Track(std::vector<host::Key>{{0.0, p0}, {60.0, p1}});
        it.scale = host::Track(host::Vec3{m.scaleX, 1.0, 1.0});
        sc.items.push_back(it);
    }
    return sc;
}

constexpr int kLiveFrames = 5;

std::vector<DisplacedPoint> displacedPoints(const std::vector<float> &pts) {
    std::vector<DisplacedPoint> dp(pts.size() / 3);
    for (std::size_t i = 0; i < dp.size(); ++i)
        for (int c = 0; c < 3; ++c) dp[i].source[c] = dp[i].dest[c] = pts[3 * i + std::size_t(c)];
    return dp;
}

// A restart and five live frames, each new-time and then evaluate on every
// point: through the module file, or the same calls on the linked code.
void liveFrame(benchmark::State &st, int points, const char *how) {
    host::Host h(hostScene(points));
    std::vector<DisplacedPoint> dp = displacedPoints(h.scene().find("Water")->points);
    const std::size_t nodes = std::size_t(points + 1) * std::size_t(points + 1);
    if (std::strcmp(how, "module") == 0) {
        host::Handler fluid(h, moduleFile(), "WK_Ondara");
        fluid.activate(3);
        host::Instance inst = fluid.create(h.itemId("Water"));
        inst.load(settingsLines(points, 0));
        for (auto _ : st) {
            for (int f = 0; f <= kLiveFrames; ++f) {
                inst.newTime(f, f / kFps);
                for (DisplacedPoint &p : dp) inst.evaluate(p);
            }
        }
    } else {
        // As many threads as the module takes for itself.
        Pin pin(std::strcmp(how, "ref") == 0 ? Ref : Best, StepThreads::Automatic);
        h.makeCurrent();
        fluidHost.items = static_cast<const HostItemInfo *>(host::Host::globalLookup(host::kItemInfo, 0));
        Grid g(points, kCore, kFalloff);
        fluidRecord(g.f)->itemId = h.itemId("Water");
        for (auto _ : st) {
            for (int f = 0; f <= kLiveFrames; ++f) {
                fluidNewTime(g.f, nullptr, f, f / kFps);
                for (DisplacedPoint &p : dp) fluidEvaluate(g.f, &p);
            }
        }
    }
    // Per node and step over the frames that step (frame 0 only restarts).
    perNode(st, double(nodes) * kLiveFrames * kStepsPerFrame);
}

// A frame's records as the stepping thread encodes them for the writing
// thread: the surface record, or the splash test of every cell and its
// events, from the state 30 steps into the spread scene.
void frameEncoding(benchmark::State &st, int points, bool surface) {
    const Snapshot &snap = warmState(points);
    Grid g(points, kCore, kFalloff);
    snap.restore(g.f);
    std::vector<unsigned char> out;
    for (auto _ : st) {
        if (surface)
            encodeSurfaceRecord(g.f, out);
        else
            encodeVelocityEvents(g.f, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perNode(st, double(g.nodes()));
}

// A folder for the precalculation's files, removed at exit. Its own: every
// process's first std::rand() is the same number, and a benchmark running
// beside this one would remove the folder under it.
// The name is never destroyed: the removal at exit runs after the
// destructors of statics made later than its registration.
const std::string &scratch() {
    static const std::string *dir = [] {
        std::random_device rd;
        std::filesystem::path d;
        do d = std::filesystem::temp_directory_path() / ("ondara-bench-" + std::to_string(rd()) + std::to_string(rd()));
        while (!std::filesystem::create_directory(d));
        auto *name = new std::string(d.string());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return name;
    }();
    return *dir;
}

// The run of the "Precalculate" button on the linked code, without its
// panels: beginPrecalculation and precalculate writing both files (30
// frames of 10 steps, start and closing state), or with write false the
// same run writing neither (its steps alone: the velocity file keeps only
// its header). On a grid of `kPoints` squared, the frames written where
// `writing` says.
void precalcRun(benchmark::State &st, Variant var, bool write, bool border, int kPoints, PrecalcWriting writing,
                int frames = 30) {
    Pin pin(var);
    placeMovers(extent(kPoints), 3.0);
    frameDuration = 1.0 / kFps;
    Grid g(kPoints, kCore, kFalloff, border);
    // Relative names: main() works in the scratch folder.
    std::snprintf(g.f->SurfaceFilename, kTextField, "%s", "linked.fsf");
    std::snprintf(g.f->VelocityFilename, kTextField, "%s", "linked.vel");
    g.f->FirstFrame = 0;
    g.f->LastFrame = frames;
    for (auto _ : st) {
        PrecalcControl control;
        control.writing = writing;
        if (!beginPrecalculation(g.f, write) ||
            precalculate(g.f, frameDuration, write, write, control) != PrecalcOutcome::Written) {
            st.SkipWithError("precalculation did not succeed");
            break;
        }
    }
    perNode(st, double(g.nodes()) * frames * kStepsPerFrame);
}

void precalcLinked(benchmark::State &st, Variant var, bool write, bool border) {
    precalcRun(st, var, write, border, 256, PrecalcWriting::Auto);
}

// The fast run over 120 frames, as users run it: the files' creation and
// the replacing of the old ones come once a run, not once every 30 frames.
void precalcLong(benchmark::State &st, bool write, bool border) {
    precalcRun(st, Best, write, border, 256, PrecalcWriting::Auto, 120);
}

// The same run through the module file: the button pressed on the fluid
// panel of the stand-in host.
void precalcModule(benchmark::State &st) {
    constexpr int kPoints = 256;
    {
        host::Host h(hostScene(kPoints));
        host::Handler fluid(h, moduleFile(), "WK_Ondara");
        fluid.activate(3);
        host::Instance inst = fluid.create(h.itemId("Water"));
        inst.load(settingsLines(kPoints, kFlagPrecalcSurface | kFlagRecordVelocities));
        for (auto _ : st) {
            h.clearMessages();
            h.panels().press("Precalculate");
            h.panels().ok();
            host::activateInterface(h, moduleFile(), "WK_Ondara", inst.get());
            if (h.messages().empty() || h.messages().back().kind != host::MessageKind::Info) {
                st.SkipWithError("precalculation did not succeed");
                break;
            }
        }
    }
    perNode(st, double(kPoints + 1) * double(kPoints + 1) * 30 * kStepsPerFrame);
}

// ---- Noise and splash ------------------------------------------------------------

void noiseMixed(benchmark::State &st) {
    NoiseState ns{};
    ns.seed = 4518;
    initNoise(&ns, 0.3);
    std::vector<double> q(3 * 1024);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-3000.0, 3000.0);
    for (double &x : q) x = d(rng);
    double sum = 0.0;
    for (auto _ : st) {
        for (std::size_t i = 0; i < 1024; ++i) sum += mixedNoise(&ns, q[3 * i], q[3 * i + 1], q[3 * i + 2]);
        benchmark::DoNotOptimize(sum);
    }
    st.counters["per_point"] =
        benchmark::Counter(1024, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- The tool's OBJ numbers ------------------------------------------------------

// "%.17g" as `ondara run` writes a surface's points: x and z from -50 to 50,
// and heights, here those ahead of a wave, of magnitudes from 1e-300 to 1.
// writeGeneral, against to_chars's general exact conversion alone.
void numbersGeneral17(benchmark::State &st, bool toChars) {
    std::vector<double> q(3 * 1366);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-50.0, 50.0);
    for (std::size_t i = 0; i < q.size(); ++i) {
        // A random sign, binary exponent from -997 to -1 and mantissa.
        const std::uint64_t sign = rng() & 1, exponent = 26 + rng() % 997, high = rng(), low = rng();
        const std::uint64_t bits = sign << 63 | exponent << 52 | (high << 20 ^ low);
        double tiny;
        std::memcpy(&tiny, &bits, sizeof tiny);
        q[i] = i % 3 == 1 ? tiny : d(rng);
    }
    std::vector<char> out(q.size() * host::kGeneralChars);
    for (auto _ : st) {
        char *p = out.data();
        for (double x : q)
            p = toChars ? std::to_chars(p, p + host::kGeneralChars, x, std::chars_format::general, 17).ptr
                        : host::writeGeneral(p, x, 17);
        benchmark::DoNotOptimize(p);
    }
    st.counters["per_point"] = benchmark::Counter(double(q.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
}

void splashEvaluateAll(benchmark::State &st, int particles) {
    const char *error = nullptr;
    auto *s = static_cast<SplashInstance *>(splashCreate(&error, nullptr));
    s->Particles = particles;
    allocateParticles(s);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(0.0, 1.0);
    for (int i = 0; i < usableSlots(s); ++i) {
        // Some free, some in flight, some fallen back.
        setBirthTime(s, i, i % 7 == 0 ? -1.0 : 2.0 * d(rng));
        for (int c = 0; c < 3; ++c) {
            s->particlePos[3 * i + c] = d(rng);
            s->particleVel[3 * i + c] = 4.0 * d(rng);
        }
    }
    s->lastFrame = 60;
    s->time = 2.0;
    std::vector<DisplacedPoint> dp = displacedPoints(host::particlePoints(particles));
    for (auto _ : st) {
        for (DisplacedPoint &p : dp) splashEvaluate(s, &p);
        benchmark::ClobberMemory();
    }
    st.counters["per_point"] = benchmark::Counter(double(particles), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
    splashDestroy(s);
}

// Launches into an instance whose slots are all taken but for the top few,
// so the lowest free slot lies at the far end: the worst case of a scan
// from slot 0, which "scan" times as the launches did before the free-slot
// index. Each batch frees its slots again (untimed).
void splashLaunches(benchmark::State &st, int particles, bool scan) {
    const char *error = nullptr;
    auto *s = static_cast<SplashInstance *>(splashCreate(&error, nullptr));
    s->Particles = particles;
    allocateParticles(s);
    for (int i = 0; i < particles; ++i) setBirthTime(s, i, 1.0);
    s->eventPos[0] = 0.25;
    s->eventVel[1] = 3.0;
    s->time = 2.0;
    // The scan of a million slots takes half a millisecond a launch.
    const int batch = std::min(particles / 2, scan && particles > 100000 ? 16 : 1024);
    auto scanFree = [](const SplashInstance *in) {
        for (int i = 0; i < usableSlots(in); ++i)
            if (!(in->birthTime[i] >= 0.0)) return i;
        return -1;
    };
    for (auto _ : st) {
        st.PauseTiming();
        for (int i = particles - batch; i < particles; ++i) setBirthTime(s, i, -1.0);
        st.ResumeTiming();
        for (int n = 0; n < batch; ++n) {
            const int slot = scan ? scanFree(s) : findFreeParticle(s);
            launchParticle(s, slot);
        }
    }
    st.counters["per_point"] =
        benchmark::Counter(double(batch), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    splashDestroy(s);
}

// ---- Registration and the table ----------------------------------------------------

const int kGrids[] = {256, 1024, 2048};

void registerAll() {
    using benchmark::RegisterBenchmark;
    auto ms = benchmark::kMillisecond;
    RegisterBenchmark("Memory/copy", memoryCopy)->Unit(ms);
    RegisterBenchmark("Memory/triad", memoryTriad)->Unit(ms);
    for (int n : threadCounts())
        RegisterBenchmark(("MemoryThreads/triad/" + std::to_string(n)).c_str(), memoryTriadThreads, n)
            ->Unit(ms)
            ->UseRealTime();
    for (int n : threadCounts())
        RegisterBenchmark(("MemoryThreads/relay/" + std::to_string(n)).c_str(), memoryRelay, n)
            ->Unit(ms)
            ->UseRealTime();
    for (int n : threadCounts())
        RegisterBenchmark(("ComputeThreads/" + std::to_string(n)).c_str(), computeThreads, n)->Unit(ms)->UseRealTime();
    for (int g : kGrids)
        for (bool cover : {false, true})
            for (Variant v : {Ref, Sse2, Best})
                RegisterBenchmark(("Effectors/" + std::string(cover ? "cover" : "spread") + "/" + variantName(v) + "/" +
                                   std::to_string(g))
                                      .c_str(),
                                  effectorField, g, cover, v)
                    ->Unit(ms);
    for (int g : kGrids) {
        RegisterBenchmark(("FlowsHeights/ref/" + std::to_string(g)).c_str(), flowsHeights, g, Ref, false)->Unit(ms);
        RegisterBenchmark(("FlowsHeights/sse2/" + std::to_string(g)).c_str(), flowsHeights, g, Sse2, true)->Unit(ms);
        RegisterBenchmark(("FlowsHeights/fast/" + std::to_string(g)).c_str(), flowsHeights, g, Best, false)->Unit(ms);
        RegisterBenchmark(("FlowsHeights/fused/" + std::to_string(g)).c_str(), flowsHeights, g, Best, true)->Unit(ms);
    }
    for (int g : kGrids)
        for (Variant v : {Ref, Sse2, Best})
            RegisterBenchmark(("Step/" + std::string(variantName(v)) + "/" + std::to_string(g)).c_str(), wholeStep, g,
                              v)
                ->Unit(ms);
    // Two threads: wall time, since CPU time would add up both.
    for (int g : kGrids)
        for (Variant v : {Ref, Sse2, Best})
            RegisterBenchmark(("StepBorder/" + std::string(variantName(v)) + "/" + std::to_string(g)).c_str(),
                              borderStep, g, v)
                ->Unit(ms);
    for (int g : kGrids)
        RegisterBenchmark(("Step/two/" + std::to_string(g)).c_str(), wholeStep, g, Two)->Unit(ms)->UseRealTime();
    // Threads: wall time too, short runs.
    for (int g : kGrids)
        for (int n : threadCounts())
            RegisterBenchmark(("StepThreads/" + std::to_string(n) + "/" + std::to_string(g)).c_str(), threadedStep, g,
                              n)
                ->Unit(ms)
                ->UseRealTime()
                ->MinTime(0.1);
    // A frame's steps a pass over the rows, against a step at a time.
    for (int g : kGrids)
        for (int n : threadCounts())
            for (bool wave : {true, false})
                RegisterBenchmark(("StepRun/" + std::string(wave ? "wave" : "single") + "/" + std::to_string(n) + "/" +
                                   std::to_string(g))
                                      .c_str(),
                                  waveFrame, g, n, wave ? kMaxStepRun : StepWave::Off, false, kStepsPerFrame)
                    ->Unit(ms)
                    ->UseRealTime()
                    ->MinTime(0.1);
    // One round: a pass of as many steps as threads, a step each. Passes that
    // ran on across frames would go at this rate at best.
    for (int g : {1024, 2048})
        for (int n : threadCounts())
            if (n >= 2 && n <= kMaxStepRun)
                RegisterBenchmark(("StepRun/round/" + std::to_string(n) + "/" + std::to_string(g)).c_str(), waveFrame,
                                  g, n, kMaxStepRun, false, n)
                    ->Unit(ms)
                    ->UseRealTime()
                    ->MinTime(0.1);
    for (int g : kGrids)
        for (bool wave : {true, false})
            RegisterBenchmark(
                ("StepRun/" + std::string(wave ? "bare-wave" : "bare-single") + "/1/" + std::to_string(g)).c_str(),
                waveFrame, g, 1, wave ? kMaxStepRun : StepWave::Off, true, kStepsPerFrame)
                ->Unit(ms)
                ->UseRealTime()
                ->MinTime(0.1);
    for (int g : {256, 1024})
        for (const char *how : {"ref", "fast", "module"})
            RegisterBenchmark(("LiveFrame/" + std::string(how) + "/" + std::to_string(g)).c_str(), liveFrame, g,
                              how)
                ->Unit(ms)
                ->UseRealTime(); // the module may take two threads on the large grid
    // The precalculations in wall time: the files may be written on a thread
    // of their own, whose time the stepping thread's clock does not see.
    for (Variant v : {Ref, Best})
        RegisterBenchmark(("Precalc/" + std::string(variantName(v)) + "/256").c_str(), precalcLinked, v, true, false)
            ->Unit(ms)
            ->UseRealTime();
    // End to end against the steps alone, without and with the border.
    RegisterBenchmark("PrecalcSteps/fast/256", precalcLinked, Best, false, false)->Unit(ms)->UseRealTime();
    RegisterBenchmark("PrecalcBorder/fast/256", precalcLinked, Best, true, true)->Unit(ms)->UseRealTime();
    RegisterBenchmark("PrecalcBorderSteps/fast/256", precalcLinked, Best, false, true)->Unit(ms)->UseRealTime();
    for (bool border : {false, true})
        for (bool write : {true, false})
            RegisterBenchmark(
                ("PrecalcLong" + std::string(border ? "Border" : "") + (write ? "" : "Steps") + "/fast/256").c_str(),
                precalcLong, write, border)
                ->Unit(ms)
                ->UseRealTime();
    RegisterBenchmark("Precalc/module/256", precalcModule)->Unit(ms)->UseRealTime();
    for (bool surface : {true, false})
        RegisterBenchmark(("FrameEncode/" + std::string(surface ? "surface" : "velocity") + "/256").c_str(),
                          frameEncoding, 256, surface);
    // Where the thread that writes the frames begins to pay (kThreadedWritePoints).
    for (int g : {32, 64, 128, 256})
        for (PrecalcWriting w : {PrecalcWriting::Inline, PrecalcWriting::Threaded})
            RegisterBenchmark(("PrecalcWriting/" + std::string(w == PrecalcWriting::Inline ? "inline" : "thread") +
                               "/" + std::to_string(g))
                                  .c_str(),
                              precalcRun, Best, true, false, g, w, 30)
                ->Unit(ms)
                ->UseRealTime();
    RegisterBenchmark("Noise/mixedNoise", noiseMixed);
    RegisterBenchmark("Numbers/g17/to_chars", numbersGeneral17, true);
    RegisterBenchmark("Numbers/g17/writeGeneral", numbersGeneral17, false);
    for (int n : {1000, 100000, 1000000})
        RegisterBenchmark(("SplashEvaluate/" + std::to_string(n)).c_str(), splashEvaluateAll, n);
    for (int n : {1000, 100000, 1000000})
        for (bool scan : {true, false})
            RegisterBenchmark(
                ("SplashLaunch/" + std::string(scan ? "scan" : "index") + "/" + std::to_string(n)).c_str(),
                splashLaunches, n, scan)
                ->MinTime(0.05);
}

// Collects every result as it is printed, for the table at the end. With
// repetitions, each benchmark's figure is its fastest repetition (for the
// memory rates the highest): on a shared machine noise only ever adds time,
// and it adds more to the plain loops than to the kernels, so a slow sample
// would flatter the ratios.
class Collector : public benchmark::ConsoleReporter {
public:
    Collector() : ConsoleReporter(OO_Tabular) {}
    struct Result {
        double perNode = 0.0;   // s, from the per_node or per_point counter
        double bytesRate = 0.0; // bytes/s
    };
    struct Samples {
        std::vector<double> perNode, bytesRate;
    };
    std::map<std::string, Samples> samples;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            Samples &s = samples[r.benchmark_name()];
            for (const char *k : {"per_node", "per_point"}) {
                auto it = r.counters.find(k);
                if (it != r.counters.end()) s.perNode.push_back(it->second.value);
            }
            auto b = r.counters.find("bytes_per_second");
            if (b != r.counters.end()) s.bytesRate.push_back(b->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::size_t repetitions() const {
        std::size_t most = 0;
        for (const auto &[k, v] : samples) most = std::max({most, v.perNode.size(), v.bytesRate.size()});
        return most;
    }

    // Every benchmark's figure, one "name<TAB>ns" line each (scripts/bench
    // --win32 sets the two builds' side by side).
    void writeResults(const char *path) const {
        std::FILE *out = std::fopen(path, "w");
        if (!out) return;
        for (const auto &[k, v] : samples) {
            // The name as registered: without the /min_time:… and /real_time
            // that the library appends (minibench appends neither).
            std::string name = k;
            for (const char *suffix : {"/real_time", "/min_time:"}) {
                const std::size_t at = name.find(suffix);
                if (at != std::string::npos && at > 0) name.resize(at);
            }
            std::fprintf(out, "%s\t%.4f\n", name.c_str(), ns(name));
        }
        std::fclose(out);
    }

    std::optional<Result> find(const std::string &name) const {
        auto best = [](const std::vector<double> &v, bool highest) {
            if (v.empty()) return 0.0;
            return highest ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end());
        };
        for (const auto &[k, v] : samples)
            if (k == name || k.rfind(name + "/", 0) == 0) // names may carry /real_time
                return Result{best(v.perNode, false), best(v.bytesRate, true)};
        return std::nullopt;
    }
    double ns(const std::string &name) const {
        const auto r = find(name);
        return r ? r->perNode * 1e9 : 0.0;
    }
};

void printTable(const Collector &c) {
    std::printf("\n## Ratios (one run, the best of %zu interleaved repetitions; ns per node and step unless said; "
                "kernel path %s)\n\n",
                c.repetitions(), kernelPathName(kernelPath()));
    const auto copy = c.find("Memory/copy");
    const auto triad = c.find("Memory/triad");
    const double triadRate = triad ? triad->bytesRate : 0.0;
    std::printf("Memory bandwidth, one core: copy %.1f GB/s, triad %.1f GB/s\n", copy ? copy->bytesRate / 1e9 : 0.0,
                triadRate / 1e9);
    std::printf("Triad on several cores:");
    for (int n : threadCounts()) {
        const auto r = c.find("MemoryThreads/triad/" + std::to_string(n));
        std::printf(" %d: %.1f GB/s%s", n, r ? r->bytesRate / 1e9 : 0.0, n == threadCounts().back() ? "" : ",");
    }
    std::printf("\nRows relayed from core to core, a pass of steps' traffic without its arithmetic (all threads' "
                "bytes together):");
    for (int n : threadCounts()) {
        const auto r = c.find("MemoryThreads/relay/" + std::to_string(n));
        std::printf(" %d: %.1f GB/s%s", n, r ? r->bytesRate / 1e9 : 0.0, n == threadCounts().back() ? "" : ",");
    }
    std::printf("\nThe arithmetic alone, flows + heights in one pass, a %d² grid a thread in its core's cache, nothing "
                "shared (all threads' node-steps together):",
                kComputePoints);
    const double computeOne = c.ns("ComputeThreads/1");
    for (int n : threadCounts()) {
        const double t = c.ns("ComputeThreads/" + std::to_string(n));
        std::printf(" %d: %.3f ns (%.2fx)%s", n, t, t > 0 ? computeOne / t : 0.0,
                    n == threadCounts().back() ? "" : ",");
    }
    std::printf("\n\n");
    std::printf("| what | grid | plain | sse2 | fast | ratio (sse2) | ratio (fast) | target |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    auto row = [&](const char *what, const std::string &base, int g, const char *sse2Name, const char *fastName,
                   const char *target) {
        const std::string gs = std::to_string(g);
        const double ref = c.ns(base + "/ref/" + gs);
        const double sse = sse2Name ? c.ns(base + "/" + sse2Name + "/" + gs) : 0.0;
        const double fast = c.ns(base + "/" + fastName + "/" + gs);
        char sseText[32] = "-", sseRatio[32] = "-";
        if (sse > 0) {
            std::snprintf(sseText, sizeof sseText, "%.3f", sse);
            std::snprintf(sseRatio, sizeof sseRatio, "%.1fx", ref / sse);
        }
        std::printf("| %s | %d² | %.3f | %s | %.3f | %s | %.1fx | %s |\n", what, g, ref, sseText, fast, sseRatio,
                    fast > 0 ? ref / fast : 0.0, target);
    };
    for (int g : kGrids)
        row("effector field, 40 spread", "Effectors/spread", g, "sse2", "fast", g == 256 ? "≥ 50x" : "");
    for (int g : kGrids)
        row("effector field, 40 covering all", "Effectors/cover", g, "sse2", "fast", g == 256 ? "≥ 3.5x" : "");
    for (int g : kGrids) row("flows + heights, two passes", "FlowsHeights", g, nullptr, "fast", "");
    for (int g : kGrids) row("flows + heights, one pass", "FlowsHeights", g, "sse2", "fused", g == 256 ? "≥ 6x" : "");
    for (int g : kGrids) row("whole step, 40 effectors", "Step", g, "sse2", "fast", g == 256 ? "≥ 20x" : "");
    for (int g : kGrids) row("whole step, border of 8 cells", "StepBorder", g, "sse2", "fast", "");
    for (int g : kGrids) row("whole step, two threads (wall time)", "Step", g, nullptr, "two", "");
    for (int g : {256, 1024}) row("live frame, linked (fast) / module", "LiveFrame", g, "fast", "module", "");
    row("precalculation, 30 frames (linked)", "Precalc", 256, nullptr, "fast", "≥ 10x");
    row("precalculation through the module", "Precalc", 256, nullptr, "module", "");

    // A step must read height, pressure and flowPrev and write flow, height
    // and riseRate at least once: 96 bytes a node.
    std::printf("\nFlows + heights against memory bandwidth (96 bytes a node and step, one core's triad rate), "
                "on one core; \"a frame\": a frame's ten steps with no effector (the field then costs next to "
                "nothing), a step at a time and ten steps a pass over the rows:\n\n");
    std::printf("| grid | bound ns/node | one pass | factor | two passes | factor | a frame, a step at a time | "
                "factor | a frame, ten a pass | factor | target |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int g : kGrids) {
        const std::string gs = std::to_string(g);
        const double bound = triadRate > 0 ? 96.0 / triadRate * 1e9 : 0.0;
        auto factor = [bound](double t) { return bound > 0 ? t / bound : 0.0; };
        const double fused = c.ns("FlowsHeights/fused/" + gs), two = c.ns("FlowsHeights/fast/" + gs);
        const double single = c.ns("StepRun/bare-single/1/" + gs), wave = c.ns("StepRun/bare-wave/1/" + gs);
        std::printf("| %d² | %.3f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %s |\n", g, bound, fused,
                    factor(fused), two, factor(two), single, factor(single), wave, factor(wave),
                    g == 2048 ? "ten a pass < 1" : "");
    }
    std::printf("\nThe border's cost (Edge 8 cells, EdgeDamping 40) over the borderless step, ns per node and "
                "step:\n\n");
    std::printf("| grid | plain | plain, border | cost | fast | fast, border | cost | target |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (int g : kGrids) {
        const std::string gs = std::to_string(g);
        const double ref = c.ns("Step/ref/" + gs), refB = c.ns("StepBorder/ref/" + gs);
        const double fast = c.ns("Step/fast/" + gs), fastB = c.ns("StepBorder/fast/" + gs);
        auto cost = [](double a, double b) { return a > 0 ? (b / a - 1.0) * 100.0 : 0.0; };
        std::printf("| %d² | %.3f | %.3f | %+.1f %% | %.3f | %.3f | %+.1f %% | ≤ 10 %% |\n", g, ref, refB,
                    cost(ref, refB), fast, fastB, cost(fast, fastB));
    }
    std::printf("\nThe precalculation end to end (both files written) against its steps alone (neither written), "
                "256², ns per node and step:\n\n");
    std::printf("| case | frames | steps only | end to end | factor | target |\n|---|---|---|---|---|---|\n");
    for (const char *run : {"Precalc", "PrecalcLong"})
        for (const char *b : {"", "Border"}) {
            const std::string name = std::string(run) + b;
            const double steps = c.ns(name + "Steps/fast/256");
            const double all = c.ns(name + "/fast/256");
            std::printf("| %s | %d | %.3f | %.3f | %.2fx | ≤ 1.1x |\n", *b ? "border of 8 cells" : "no border",
                        run[7] ? 120 : 30, steps, all, steps > 0 ? all / steps : 0.0);
        }
    {
        // Per node of a frame, against the frame's steps (ns per node and step).
        const double surface = c.ns("FrameEncode/surface/256"), velocity = c.ns("FrameEncode/velocity/256");
        const double frame = kStepsPerFrame * c.ns("PrecalcLongSteps/fast/256");
        std::printf("\nWhat the stepping thread encodes for the writing thread a frame, ns per node: the surface "
                    "record %.3f, the splash test and its events %.3f (%.1f %% and %.1f %% of a frame's steps).\n",
                    surface, velocity, frame > 0 ? 100 * surface / frame : 0.0,
                    frame > 0 ? 100 * velocity / frame : 0.0);
    }
    std::printf("\nThe whole step on two threads against one (the one in CPU time, the two in wall time):\n\n");
    std::printf("| grid | one thread ns/node | two threads ns/node | gain |\n|---|---|---|---|\n");
    for (int g : kGrids) {
        const double one = c.ns("Step/fast/" + std::to_string(g)), two = c.ns("Step/two/" + std::to_string(g));
        std::printf("| %d² | %.3f | %.3f | %.2fx |\n", g, one, two, two > 0 ? one / two : 0.0);
    }
    std::printf("\nA frame's ten steps on a pool of threads, wall time, ns per node and step and the gain over "
                "one thread a step at a time (%d cores usable); \"a pass\": the steps through the rows together, a "
                "step a thread; \"bands\": a step at a time, its rows shared out. GB/s: the 96 bytes a node and "
                "step at that rate; the steps a pass read most of them from the caches.\n\n",
                usableCores());
    std::printf("| grid | how |");
    for (int n : threadCounts()) std::printf(" %d thread%s |", n, n == 1 ? "" : "s");
    std::printf("\n|---|---|");
    for (std::size_t i = 0; i < threadCounts().size(); ++i) std::printf("---|");
    std::printf("\n");
    for (int g : kGrids) {
        const double one = c.ns("StepRun/single/1/" + std::to_string(g));
        for (const char *how : {"wave", "single"}) {
            std::printf("| %d² | %s |", g, *how == 'w' ? "a pass" : "bands");
            for (int n : threadCounts()) {
                const double t =
                    c.ns("StepRun/" + std::string(how) + "/" + std::to_string(n) + "/" + std::to_string(g));
                std::printf(" %.3f (%.2fx, %.0f GB/s) |", t, t > 0 ? one / t : 0.0, t > 0 ? 96.0 / t : 0.0);
            }
            std::printf("\n");
        }
    }
    for (int g : {1024, 2048}) {
        const double one = c.ns("StepRun/single/1/" + std::to_string(g));
        std::printf("| %d² | one round |", g);
        for (int n : threadCounts()) {
            const double t = c.ns("StepRun/round/" + std::to_string(n) + "/" + std::to_string(g));
            if (t > 0)
                std::printf(" %.3f (%.2fx) |", t, one / t);
            else
                std::printf(" - |");
        }
        std::printf("\n");
    }
    {
        const double one = c.ns("ComputeThreads/1");
        std::printf("| %d² a thread | arithmetic alone |", kComputePoints);
        for (int n : threadCounts()) {
            const double t = c.ns("ComputeThreads/" + std::to_string(n));
            std::printf(" %.3f (%.2fx) |", t, t > 0 ? one / t : 0.0);
        }
        std::printf("\n");
    }
    std::printf("| goal | |");
    for (int n : threadCounts())
        std::printf(" %s |", n <= 8 ? ("≥ " + std::to_string(0.7 * n).substr(0, 3) + "x").c_str() : "");
    std::printf("\n");
    std::printf("\n\"One round\": a pass of as many steps as threads, a step each, the rate passes running on "
                "across frames could reach at best. \"Arithmetic alone\": flows + heights in one pass, each thread "
                "over a grid of its own in its core's cache, nothing shared; its gain over one thread is what the "
                "cores give when no row moves between them, the compute bound of the rows above.\n");
    std::printf("\nThe whole step on a pool of threads, wall time, against one thread (%d cores usable):\n\n",
                usableCores());
    std::printf("| grid |");
    for (int n : threadCounts()) std::printf(" %d thread%s |", n, n == 1 ? "" : "s");
    std::printf("\n|---|");
    for (std::size_t i = 0; i < threadCounts().size(); ++i) std::printf("---|");
    std::printf("\n");
    for (int g : kGrids) {
        const double one = c.ns("StepThreads/1/" + std::to_string(g));
        std::printf("| %d² |", g);
        for (int n : threadCounts()) {
            const double t = c.ns("StepThreads/" + std::to_string(n) + "/" + std::to_string(g));
            std::printf(" %.3f ns (%.2fx) |", t, t > 0 ? one / t : 0.0);
        }
        std::printf("\n");
    }
    std::printf("\nmixedNoise: %.1f ns a call. splashEvaluate: %.2f ns a point at 1 000, %.2f at 100 000, %.2f at "
                "1 000 000 points.\n",
                c.ns("Noise/mixedNoise"), c.ns("SplashEvaluate/1000"), c.ns("SplashEvaluate/100000"),
                c.ns("SplashEvaluate/1000000"));
    {
        const double plain = c.ns("Numbers/g17/to_chars"), ours = c.ns("Numbers/g17/writeGeneral");
        std::printf("\nThe tool's OBJ numbers (%%.17g of points' coordinates, a third of them tiny heights): %.1f ns "
                    "a value, to_chars alone %.1f (%.1fx).\n",
                    ours, plain, ours > 0 ? plain / ours : 0.0);
    }
    std::printf("\nSplash launches per second, the lowest free slot at the far end (three noise calls each):\n\n");
    std::printf("| particles | scan from slot 0 | free-slot index | gain |\n|---|---|---|---|\n");
    for (int n : {1000, 100000, 1000000}) {
        const double scan = c.ns("SplashLaunch/scan/" + std::to_string(n));
        const double index = c.ns("SplashLaunch/index/" + std::to_string(n));
        std::printf("| %d | %.0f | %.0f | %.1fx |\n", n, scan > 0 ? 1e9 / scan : 0.0, index > 0 ? 1e9 / index : 0.0,
                    index > 0 ? scan / index : 0.0);
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    // On a shared machine a core's speed drifts over minutes. By default
    // every benchmark runs three times, the repetitions of all of them
    // shuffled together, so that a plain loop and its fast form are sampled
    // across the same stretches of the run; the table takes the best of
    // each. Either flag given on the command line wins.
    // --results=FILE: the figures for other programs, besides the table.
    std::string results;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--results=", 10) == 0)
            results = std::filesystem::absolute(argv[i] + 10).string(); // before the change of folder
        else
            args.push_back(argv[i]);
    }
    std::string reps = "--benchmark_repetitions=3", shuffle = "--benchmark_enable_random_interleaving=true";
    auto given = [&](const char *flag) {
        for (std::size_t i = 1; i < args.size(); ++i)
            if (std::strncmp(args[i], flag, std::strlen(flag)) == 0) return true;
        return false;
    };
    if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, reps.data());
    if (!given("--benchmark_enable_random_interleaving")) args.insert(args.begin() + 1, shuffle.data());
    int count = int(args.size());
    args.push_back(nullptr);
    argc = count;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The precalculations write their files here.
    std::filesystem::current_path(scratch());
    // Every figure on one thread unless a benchmark asks for two.
    setStepThreads(StepThreads::One);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(collector);
    if (!results.empty()) collector.writeResults(results.c_str());
    benchmark::Shutdown();
    return 0;
}
