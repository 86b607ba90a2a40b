// Frame advance and point displacement, driven directly: restart rules, the
// step length, FirstFrame, locating points, the displaced heights, the
// used-items list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fluid/effectors.h"
#include "fluid/fast_kernels.h"
#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "fluid_fake_items.h"
#include "fluid_instance_ptr.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

// Counts allocations while `countAllocations` is set.
namespace {
// Drives whole frames through fluidNewTime and points through fluidEvaluate, and checks the
// instance's clock, heights and point results after them. Time is observed from outside: the fake
// item service records the time of each position query, and a simulation step makes one such query
// per effector, so the recorded list shows how many steps ran and when. A frame divides the span
// from prevTime to the new time into StepsPerFrame steps, so the order of the newTime calls
// matters in each test. Replaced allocation operators let the last tests prove that stepping takes
// no memory.
bool countAllocations = false;
int allocations = 0;
} // namespace

// AddressSanitizer keeps its own allocator, so the count is left to the
// plain builds there.
#if defined(__SANITIZE_ADDRESS__)
#define ONDARA_COUNT_ALLOCATIONS 0
#else
#define ONDARA_COUNT_ALLOCATIONS 1
// GCC takes malloc/free inside replaced operators for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    // Arrays are counted too, because the default operator new[] calls this one.
    if (countAllocations) ++allocations;
    // malloc(0) may return null, which would be taken for a lack of memory here, so at least one
    // byte is asked for.
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Over-aligned types come through this overload; without it their allocations would escape the
// count.
void *operator new(std::size_t size, std::align_val_t al) {
    if (countAllocations) ++allocations;
    const std::size_t a = std::size_t(al);
#ifdef _WIN32 // msvcrt has no aligned_alloc; its aligned blocks need _aligned_free
    if (void *p = _aligned_malloc(size ? size : 1, a)) return p;
#else
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void *p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
#endif
    throw std::bad_alloc();
}
#ifdef _WIN32
static void alignedFree(void *p) noexcept { _aligned_free(p); }
#else
// Blocks from aligned_alloc go back through plain free.
static void alignedFree(void *p) noexcept { std::free(p); }
#endif
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { alignedFree(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { alignedFree(p); }
#endif

namespace {

InstancePtr create(HostItemID item = nullptr) { return newInstance(item); }

constexpr double kFps = 30.0;

// Frame and time are passed together and must agree: frame 3 goes in as 0.1 seconds.
void newTime(FluidInstance *inst, int f) { fluidNewTime(inst, nullptr, f, f / kFps); }

// An effector pressing on the middle of the default 4 x 4 grid.
fake::Item presser() {
    fake::Item item;
    item.name = "FluidNull1";
    item.position = {1.5, 0.0, 1.5};
    return item;
}

bool flat(const FluidInstance *inst) {
    // Compares with exact zero, so the smallest movement anywhere in the buffer counts as not
    // flat.
    for (std::size_t n = 0; n < inst->bufferNodes; ++n)
        if (inst->height[n] != 0.0) return false;
    return true;
}

DisplacedPoint point(double x, double y, double z) {
    DisplacedPoint p;
    p.source[0] = x;
    p.source[1] = y;
    p.source[2] = z;
    // A preset the module must overwrite or keep, recognisably.
    p.dest[0] = 100.0;
    p.dest[1] = 200.0;
    p.dest[2] = 300.0;
    return p;
}

// Hashes the bytes of the doubles rather than their values, so a change in the last bit shows, and
// 0.0 differs from -0.0. The multiplication wraps at 64 bits, which is well defined for unsigned
// numbers.
std::uint64_t fnv1a(const double *v, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b[8];
        std::memcpy(b, &v[i], 8);
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

} // namespace

// ---- Step length and restarts ---------------------------------------------

TEST(NewTime, FirstFrameOneRunsTenStepsOfAThreeHundredth) {
    fake::Items items({presser()});
    auto inst = create();
    newTime(inst.get(), 1);
    EXPECT_EQ(inst->frame, 1);
    // The restart's zero-length step at 0, then ten steps.
    ASSERT_EQ(items.positionTimes.size(), 11u);
    EXPECT_EQ(items.positionTimes[0], 0.0);
    // (1/30 - 0) / 10, about 0.003333.
    const double dt = (1 / kFps - 0.0) / 10;
    double t = 0.0;
    for (int s = 1; s <= 10; ++s) {
        // Added up step by step like the simulation clock, because s * dt can round differently
        // and the comparison is exact.
        t = t + dt;
        EXPECT_EQ(items.positionTimes[s], t) << "step " << s;
    }
    EXPECT_EQ(inst->time, t);
    // prevTime is not the previous frame's time: it stays one step behind time, and the next frame
    // measures its step length from it.
    EXPECT_EQ(inst->prevTime, items.positionTimes[9]); // the start of the last step
    EXPECT_FALSE(flat(inst.get()));
}

TEST(NewTime, SimulationRunsAboutAStepAheadFromTheSecondFrame) {
    auto inst = create();
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    const double prev = inst->prevTime;
    newTime(inst.get(), 2);
    // After frame 1, time is 0.03333 and prevTime 0.03. Frame 2 then steps by (0.06667 - 0.03) /
    // 10 = 0.0036667, and ten of those added to 0.03333 end at 0.07, a little past the frame's own
    // 0.06667.
    EXPECT_NEAR(inst->time - inst->prevTime, (2 / kFps - prev) / 10, 1e-15);
    EXPECT_NEAR(inst->time - inst->prevTime, 0.0036667, 1e-7);
    EXPECT_NEAR(inst->time, 0.07, 1e-12);
}

TEST(NewTime, StartAtFrameThirtyStaysFlatUntilARestart) {
    fake::Items items({presser()});
    auto inst = create();
    // Frame 30 asks for steps of (1.0 - 0) / 10 = 0.1, which is over the limit, so nothing runs
    // and prevTime stays 0. The next frames measure from the same 0 and ask for even longer steps,
    // so going forward never recovers.
    for (int f : {30, 31, 32, 40}) {
        newTime(inst.get(), f);
        EXPECT_EQ(inst->frame, f);
        EXPECT_EQ(inst->time, 0.0) << f;
        EXPECT_EQ(inst->prevTime, 0.0) << f;
        EXPECT_TRUE(flat(inst.get())) << f;
    }
    // Drops the queries made so far, so the counts below start at the restart.
    items.positionTimes.clear();
    newTime(inst.get(), 3); // back: restart, 10 steps of 0.01
    EXPECT_EQ(inst->frame, 3);
    ASSERT_EQ(items.positionTimes.size(), 11u);
    EXPECT_NEAR(items.positionTimes[1], 0.01, 1e-15);
    EXPECT_NEAR(inst->time, 0.1, 1e-12);
    EXPECT_FALSE(flat(inst.get()));
    newTime(inst.get(), 4);
    EXPECT_GT(inst->time, 0.1);
    // 11 from the restart at frame 3 plus 10 for frame 4, which follows on without another
    // restart.
    EXPECT_EQ(items.positionTimes.size(), 21u);
}

TEST(NewTime, DtEqualToMaxStepIsAcceptedAboveItRejected) {
    fake::Items items({presser()});
    for (bool above : {false, true}) {
        auto inst = create();
        // nextafter gives the largest double below 0.025, so the two runs differ by the smallest
        // possible amount and pin the comparison to "greater than".
        inst->MaxStep = above ? std::nextafter(0.025, 0.0) : 0.025;
        fluidNewTime(inst.get(), nullptr, 0, 0.0);
        // Frame 0 left prevTime at 0, and 0.25 / 10 rounds to the same double as the literal
        // 0.025.
        fluidNewTime(inst.get(), nullptr, 1, 0.25); // dt = 0.25 / 10
        if (above) {
            EXPECT_EQ(inst->time, 0.0);
            EXPECT_TRUE(flat(inst.get()));
        } else {
            EXPECT_NEAR(inst->time, 0.25, 1e-15);
            EXPECT_FALSE(flat(inst.get()));
        }
    }
}

TEST(NewTime, RejectedStepLengthsRunNothingAndHoldTime) {
    // Each case starts from prevTime = 0.03. The step lengths come out as NaN, about -0.103, about
    // 0.497, a division by zero, about -0.0037, and, with both signs turned, about +0.103.
    struct Case {
        const char *what;
        int steps;
        double T;
    } cases[] = {
        {"not a number", 10, std::numeric_limits<double>::quiet_NaN()},
        {"backwards", 10, -1.0},
        {"too long", 10, 5.0},
        {"no steps", 0, 1 / kFps},
        {"negative steps", -10, 2 / kFps},
        {"negative steps, time back", -10, -1.0},
    };
    fake::Items items({presser()});
    for (const auto &c : cases) {
        auto inst = create();
        newTime(inst.get(), 0);
        newTime(inst.get(), 1);
        const double time = inst->time;
        inst->StepsPerFrame = c.steps;
        items.positionTimes.clear();
        fluidNewTime(inst.get(), nullptr, 2, c.T);
        EXPECT_TRUE(items.positionTimes.empty()) << c.what;
        // The clock holds still although the frame number below moves on.
        EXPECT_EQ(inst->time, time) << c.what;
        EXPECT_EQ(inst->frame, 2) << c.what;
        // Leaves out just the last case, with negative steps and time running back; in the others
        // prevTime has caught up with time.
        if (c.steps >= 0 || c.T > 0) {
            EXPECT_EQ(inst->prevTime, time) << c.what;
        }
    }
}

TEST(NewTime, RepeatingAFrameContinuesWithoutRestart) {
    auto inst = create();
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    const double time = inst->time;
    // (0.03333 - 0.03) / 10 is still positive because prevTime lags by one step, so ten steps of
    // about 0.00033 run and time ends near 0.03667.
    newTime(inst.get(), 1); // dt from prevTime: a short step forward each
    EXPECT_GT(inst->time, time);
    EXPECT_EQ(inst->frame, 1);
}

TEST(NewTime, FirstFrameFiveLeavesEarlierFramesUntouched) {
    fake::Items items({presser()});
    auto inst = create();
    inst->FirstFrame = 5;
    for (int f = 0; f <= 4; ++f) {
        newTime(inst.get(), f);
        auto p = point(1.0, 2.0, 1.0);
        fluidEvaluate(inst.get(), &p);
        // Before FirstFrame the evaluation does not write the destination at all, so the preset
        // survives. A point outside the grid is different: it gets its source position.
        EXPECT_EQ(p.dest[0], 100.0) << f;
        EXPECT_EQ(p.dest[1], 200.0) << f;
        EXPECT_EQ(p.dest[2], 300.0) << f;
    }
    newTime(inst.get(), 5);
    // On FirstFrame itself the clock is set straight to the frame's time; no steps lead up to it.
    EXPECT_EQ(inst->time, 5 / kFps);
    EXPECT_EQ(inst->prevTime, 5 / kFps);
    EXPECT_TRUE(flat(inst.get()));
    auto p = point(1.0, 2.0, 1.0);
    fluidEvaluate(inst.get(), &p);
    EXPECT_EQ(p.dest[0], 1.0);
    // The source height of 2.0 gives way to the still surface at 0.
    EXPECT_EQ(p.dest[1], 0.0);
    EXPECT_EQ(p.dest[2], 1.0);

    items.positionTimes.clear();
    newTime(inst.get(), 6);
    // Ten queries and not eleven: frame 6 carries on from FirstFrame without a restart, in steps
    // of (6/30 - 5/30) / 10.
    ASSERT_EQ(items.positionTimes.size(), 10u);
    EXPECT_NEAR(inst->time, 6 / kFps, 1e-15);
    EXPECT_FALSE(flat(inst.get()));
}

TEST(NewTime, NegativeFirstFrameRestartsUpToFrameZero) {
    fake::Items items({presser()});
    auto inst = create();
    inst->FirstFrame = -3;
    // Frames below zero hand in negative times, yet the surface stays flat and the clock stands at
    // 0 after frame 0.
    for (int f = -3; f <= 0; ++f) {
        newTime(inst.get(), f);
        EXPECT_TRUE(flat(inst.get())) << f;
        auto p = point(1.0, 2.0, 1.0);
        fluidEvaluate(inst.get(), &p);
        EXPECT_EQ(p.dest[1], 0.0) << f; // displaced, onto the still surface
    }
    EXPECT_EQ(inst->time, 0.0);
    newTime(inst.get(), 1);
    EXPECT_FALSE(flat(inst.get()));
}

TEST(NewTime, EffectorsAreAskedAtEachStepEndTime) {
    fake::Items items({presser()});
    auto inst = create();
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    newTime(inst.get(), 2);
    // 1 (restart) + 1 (FirstFrame) + 10 + 10.
    ASSERT_EQ(items.positionTimes.size(), 22u);
    // The last query carries the final clock value, so a step moves its clock before it gathers
    // the effectors.
    EXPECT_EQ(items.positionTimes.back(), inst->time);
}

TEST(NewTime, FixedSceneGivesAFixedSurface) {
    // Bit for bit on every build: a moving effector across a bordered grid.
    fake::Item item = presser();
    item.position = {0.0, -0.3, 1.0};
    item.velocity = {2.0, 0.0, 0.5};
    item.scale = {1.5, 1, 1};
    fake::Items items({item});
    auto inst = create();
    // 12 x 9 points over 5.5 x 4.0 give a spacing of 0.5 both ways. computeGrid must follow these
    // changes, and allocateBuffers must follow computeGrid, or the buffers would not fit the new
    // grid.
    inst->GridX = 12;
    inst->GridZ = 9;
    inst->MaxX = 5.5;
    inst->MaxZ = 4.0;
    inst->Edge = 1.0;
    inst->Falloff = 2.0;
    inst->CoreRadius = 0.5;
    inst->EffectorStrength = 4000.0;
    inst->MaxStep = 0.01;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    for (int f = 0; f <= 30; ++f) newTime(inst.get(), f);
    const std::size_t n = inst->bufferNodes;
    double top = 0.0;
    for (std::size_t k = 0; k < n; ++k) top = std::max(top, std::fabs(inst->height[k]));
    // A surface that never moved would also hash the same on each build, so the height is first
    // checked to be neither still nor runaway.
    EXPECT_GT(top, 1e-4);
    EXPECT_LT(top, 1.0);
    // flow holds four values per node. The different factors keep the three hashes apart, so that
    // exchanging two arrays changes the result and equal arrays don't cancel out in the XOR.
    const std::uint64_t h = fnv1a(inst->height, n) ^ (fnv1a(inst->riseRate, n) * 31) ^ (fnv1a(inst->flow, 4 * n) * 131);
    // Any change to the arithmetic, even a reordered sum, alters this number; a mismatch prints
    // the new one.
    EXPECT_EQ(h, 10574855728907108819ull) << h;
}

TEST(NewTime, InstanceWithoutBuffersKeepsTimeButIsNeverStepped) {
    fake::Items items({presser()});
    auto inst = create();
    // A single column of points is too few for a grid, so allocateBuffers leaves the instance
    // without buffers.
    inst->GridX = 1;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    ASSERT_FALSE(hasBuffers(inst.get()));
    for (int f = 0; f <= 3; ++f) newTime(inst.get(), f);
    EXPECT_EQ(inst->frame, 3);
    EXPECT_GT(inst->time, 0.0);
    // No step ran at all, although the clock went forward.
    EXPECT_TRUE(items.positionTimes.empty());
    auto p = point(0.0, 1.0, 0.0);
    fluidEvaluate(inst.get(), &p);
    EXPECT_EQ(p.dest[0], 100.0);
    EXPECT_EQ(p.dest[1], 200.0);
    EXPECT_EQ(p.dest[2], 300.0);

    inst->Flags = kFlagPlayback; // nothing to read records into
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    EXPECT_EQ(inst->frame, 1);
    fluidEvaluate(inst.get(), &p);
    EXPECT_EQ(p.dest[1], 200.0);
}

// ---- Locating and displacing points -----------------------------------------

TEST(Evaluate, LocatePointTruncatesTowardZero) {
    // The index is (c - Min) / spacing + 0.5 cut toward zero. So 3.4 gives 3.9 and index 3, while
    // 3.5 gives 4 and is outside. Below the grid, -1.4 gives -0.9, which is cut to 0 and still
    // counts as inside; only -1.5 reaches -1. Index 0 therefore covers twice the width of the
    // others.
    auto inst = create(); // 4 x 4 points, MinX = MinZ = 0, spacing 1
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double c;
        bool inside;
        int index;
    } cases[] = {
        {0.0, true, 0},     {3.4, true, 3},  {3.5, false, 0},   {-1.4, true, 0},          {-1.5, false, 0},
        {-0.5, true, 0},    {2.5, true, 3},  {2.4999, true, 2}, {nan, false, 0},          {1e300, false, 0},
        {-1e300, false, 0}, {inf, false, 0}, {-inf, false, 0},  {4294967296.5, false, 0}, {-2147483649.0, false, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(locatePoint(inst.get(), c.c, 1.0), c.inside) << "X " << c.c;
        // The index fields are compared only for points inside; for the others the return value is
        // all that is promised.
        if (c.inside) {
            EXPECT_EQ(inst->sampleCol, c.index) << "X " << c.c;
        }
        EXPECT_EQ(locatePoint(inst.get(), 1.0, c.c), c.inside) << "Z " << c.c;
        if (c.inside) {
            EXPECT_EQ(inst->sampleRow, c.index) << "Z " << c.c;
        }
    }
    // A grid whose spacing is not a number places nothing.
    inst->cellDX = nan;
    EXPECT_FALSE(locatePoint(inst.get(), 1.0, 1.0));
}

TEST(Evaluate, InsidePointTakesTheScaledCornerMean) {
    auto inst = create();
    inst->WaveScale = 2.0;
    // Squares make the four corners unequal and the slope uneven, so that reading a wrong corner
    // changes the mean.
    for (std::size_t n = 0; n < inst->bufferNodes; ++n) inst->height[n] = 0.01 * double(n * n);
    // Set by hand, because running newTime for frame 0 would restart the surface and wipe the
    // heights written above.
    inst->frame = 0;
    const double *h = inst->height;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            const std::size_t i = std::size_t(row) * 5 + std::size_t(col);
            // Shifted off the point but still in its cell: 0.2 + 0.5 and -0.3 + 0.5 both cut to 0,
            // so the index stays col and row.
            auto p = point(col + 0.2, 5.0, row - 0.3); // Y = 5: the rest level is still 0
            fluidEvaluate(inst.get(), &p);
            // For point (0, 0) the corners are nodes 0, 1, 5 and 6 with 0, 0.01, 0.25 and 0.36;
            // their sum 0.62 times the scale 2 and 0.25 gives 0.31. The order of the additions
            // matters, as the comparison is exact.
            const double expected = (((h[i + 1] + h[i + 5 + 1]) + h[i]) + h[i + 5]) * 2.0 * 0.25;
            EXPECT_EQ(p.dest[1], expected) << col << "," << row;
            EXPECT_EQ(p.dest[0], col + 0.2);
            EXPECT_EQ(p.dest[2], row - 0.3);
        }
    }
}

TEST(Evaluate, OutsidePointKeepsItsUndisplacedPosition) {
    auto inst = create();
    inst->frame = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [x, z] : {std::pair{3.5, 1.0}, {1.0, -1.5}, {nan, 1.0}, {1.0, 1e300}}) {
        auto p = point(x, 7.0, z);
        fluidEvaluate(inst.get(), &p);
        // NaN is not equal to itself, so the point with a NaN coordinate needs its own test.
        EXPECT_TRUE(p.dest[0] == x || (std::isnan(x) && std::isnan(p.dest[0])));
        EXPECT_EQ(p.dest[1], 7.0);
        EXPECT_EQ(p.dest[2], z);
    }
}

TEST(Evaluate, EdgeRingKeepsItsOwnHeightInLiveMode) {
    auto inst = create();
    inst->Edge = 0.5;
    computeGrid(inst.get());
    for (std::size_t n = 0; n < inst->bufferNodes; ++n) inst->height[n] = 1.0;
    inst->frame = 0;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            auto p = point(col, 3.0, row);
            fluidEvaluate(inst.get(), &p);
            // Ring points keep the source height 3; the inner ones take the mean of four corners
            // that are all 1.
            const bool ring = col == 0 || col == 3 || row == 0 || row == 3;
            EXPECT_EQ(p.dest[1], ring ? 3.0 : 1.0) << col << "," << row;
        }
    }
    // At the threshold there is no ring.
    inst->Edge = 0.0001;
    auto p = point(0, 3.0, 0);
    fluidEvaluate(inst.get(), &p);
    EXPECT_EQ(p.dest[1], 1.0);
}

TEST(Evaluate, PlaybackTakesThePointsStoredValue) {
    auto inst = create();
    inst->Flags = kFlagPlayback;
    inst->Edge = 0.5; // the ring is not special in playback
    inst->frame = 0;
    // In playback the buffer is read as one value per point, 4 to a row, and not as 5 x 5 corner
    // nodes: column 1 of row 2 reads entry 9, which is 4.5, with no averaging.
    for (int k = 0; k < 16; ++k) inst->height[k] = 0.5 * k;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            auto p = point(col, 3.0, row);
            fluidEvaluate(inst.get(), &p);
            EXPECT_EQ(p.dest[1], 0.5 * (row * 4 + col)) << col << "," << row;
        }
    }
}

// ---- Used items ------------------------------------------------------------

TEST(UsedItems, ListHoldsTheFirstFortyMatchesThenNull) {
    std::vector<fake::Item> list;
    fake::Item water;
    water.name = "Water";
    list.push_back(water);
    for (int k = 1; k <= 45; ++k) {
        fake::Item item;
        item.name = "FluidNull" + std::to_string(k);
        list.push_back(item);
    }
    fake::Items items(list);
    auto inst = create(items.id(0));

    const HostItemID *ids = fluidUsedItems(inst.get());
    // Water sits at index 0 and fails the prefix, so entry k is item k + 1.
    for (int k = 0; k < 40; ++k) EXPECT_EQ(ids[k], items.id(std::size_t(k) + 1)) << k;
    // The closing null comes after 40 full entries, so the list needs room for 41.
    EXPECT_EQ(ids[40], nullptr);
    // One more than without Water: the first call returns Water, and the 40th next call returns
    // FluidNull40.
    EXPECT_EQ(items.nextCalls, 40); // stops at the 40th match
    EXPECT_EQ(items.nameCalls.count("FluidNull41"), 0u);

    inst->Prefix[0] = '\0'; // every object item, the displaced one first
    ids = fluidUsedItems(inst.get());
    for (int k = 0; k < 40; ++k) EXPECT_EQ(ids[k], items.id(std::size_t(k))) << k;
    EXPECT_EQ(ids[40], nullptr);

    std::strcpy(inst->Prefix, "Rock");
    ids = fluidUsedItems(inst.get());
    // The list is rebuilt on each call; without a match the null moves to the front and hides the
    // earlier entries.
    EXPECT_EQ(ids[0], nullptr);
}

TEST(UsedItems, WithoutAnItemServiceTheListIsEmpty) {
    auto inst = create();
    const HostItemInfo *saved = fluidHost.items;
    fluidHost.items = nullptr;
    const HostItemID *ids = fluidUsedItems(inst.get());
    EXPECT_EQ(ids[0], nullptr);
    fluidHost.items = saved;
}

// ---- Resources ---------------------------------------------------------------

// For the scope, an item service that allocates nothing itself: one effector
// at (1.5, 0, 1.5).
struct QuietItems {
    // fake::Items can't be used while counting, since its maps and its list of times allocate on
    // each query.
    HostItemInfo quiet{};
    const HostItemInfo *saved = fluidHost.items;
    QuietItems() {
        static char name[] = "FluidNull1";
        // The address of the name doubles as the item's ID; it only has to be non-null and is
        // never followed as an item.
        quiet.first = [](int, HostItemID) -> HostItemID { return name; };
        quiet.next = [](HostItemID) -> HostItemID { return nullptr; };
        quiet.name = [](HostItemID) -> const char * { return name; };
        // The code is ignored, so the scale query also gets (1.5, 0, 1.5) and the effector presses
        // with 1.5 times the strength.
        quiet.param = [](HostItemID, int, double, double out[3]) { out[0] = out[2] = 1.5, out[1] = 0.0; };
        fluidHost.items = &quiet;
    }
    ~QuietItems() { fluidHost.items = saved; }
    QuietItems(const QuietItems &) = delete;
    QuietItems &operator=(const QuietItems &) = delete;
};

TEST(NewTime, NeitherNewTimeNorEvaluateAllocates) {
    if (!ONDARA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    QuietItems items;

    auto inst = create();
    countAllocations = true;
    // A compiler may drop a new and delete pair whose result is unused; storing the pointer in a
    // volatile keeps this one alive.
    static int *volatile sink = nullptr;
    sink = new int(1); // the count works
    delete sink;
    EXPECT_EQ(allocations, 1);
    // Back to zero, so that the trial allocation is not charged to the frames.
    allocations = 0;
    // Covers ordinary frames, a leap ahead to 30 and a restart when the frame number falls back to
    // 2.
    for (int f : {0, 1, 2, 3, 30, 2, 3}) {
        newTime(inst.get(), f);
        for (int k = 0; k < 16; ++k) {
            auto p = point(k % 4, 0.0, k / 4);
            fluidEvaluate(inst.get(), &p);
        }
        fluidUsedItems(inst.get());
    }
    // Counting stops before the checks, since a failing check builds a message and allocates.
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_FALSE(flat(inst.get()));
}

// With the rows shared by two threads: the second thread is started with the
// buffers, so the steps still allocate nothing, and they give the same
// surface as one thread.
TEST(NewTime, TwoThreadStepsAllocateNothingAndMatchOneThread) {
    if (!ONDARA_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    QuietItems items;

    auto sized = [](int threads) {
        // The thread choice is global and takes effect when buffers are allocated, so it is set
        // around the creation and put back to Automatic for later tests.
        setStepThreads(threads);
        auto inst = create();
        inst->GridX = 37;
        inst->GridZ = 41;
        computeGrid(inst.get());
        allocateBuffers(inst.get());
        setStepThreads(StepThreads::Automatic);
        return inst;
    };
    auto one = sized(StepThreads::One);
    auto two = sized(StepThreads::Two);
    ASSERT_EQ(one->stepPool, nullptr);
    ASSERT_NE(two->stepPool, nullptr);
    allocations = 0;
    countAllocations = true;
    for (int f : {0, 1, 2, 3, 4}) {
        newTime(one.get(), f);
        newTime(two.get(), f);
    }
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    const std::size_t n = std::size_t(one->nodesX) * std::size_t(one->nodesZ);
    // Compared as raw bytes: sharing the rows must not change even the last bit of a value.
    EXPECT_EQ(std::memcmp(one->height, two->height, n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(one->riseRate, two->riseRate, n * sizeof(double)), 0);
    EXPECT_FALSE(flat(two.get()));
}
