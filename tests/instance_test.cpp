// The fluid instance record: defaults, grid derivation, buffer sizing, copy.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/frame.h"
#include "fluid_instance_ptr.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

namespace {

InstancePtr create(HostItemID item = nullptr) {
    const char *error = nullptr;
    auto *inst = static_cast<FluidInstance *>(fluidCreate(&error, item));
    EXPECT_EQ(error, nullptr);
    return InstancePtr(inst);
}

void expectCleared(const FluidInstance *inst, std::size_t nodes) {
    for (std::size_t i = 0; i < nodes; ++i) {
        ASSERT_EQ(inst->pressure[i], -1.0) << i;
        ASSERT_EQ(inst->height[i], 0.0) << i;
        ASSERT_EQ(inst->riseRate[i], 0.0) << i;
    }
    for (std::size_t i = 0; i < 4 * nodes; ++i) {
        ASSERT_EQ(inst->flow[i], 0.0) << i;
        ASSERT_EQ(inst->flowPrev[i], 0.0) << i;
    }
}

} // namespace

TEST(FluidInstance, CreateGivesDefaultsAndAFlatGrid) {
    int marker = 0;
    auto inst = create(&marker);
    ASSERT_TRUE(inst);
    EXPECT_EQ(fluidRecord(inst.get())->itemId, &marker);
    EXPECT_EQ(inst->MinX, 0.0);
    EXPECT_EQ(inst->MaxX, 3.0);
    EXPECT_EQ(inst->GridX, 4);
    EXPECT_EQ(inst->GridZ, 4);
    EXPECT_EQ(inst->Rho, 1000.0);
    EXPECT_EQ(inst->AirPressure, 101000.0);
    EXPECT_EQ(inst->StepsPerFrame, 10);
    EXPECT_EQ(inst->MaxStep, 0.02);
    EXPECT_STREQ(inst->Prefix, "FluidNull");
    EXPECT_EQ(inst->EffectorStrength, 10000.0);
    EXPECT_STREQ(inst->VelocityFilename, "Ondara.vel");
    EXPECT_EQ(inst->Threshold, 4.0);
    EXPECT_EQ(inst->LastFrame, 60);
    EXPECT_EQ(inst->EdgeDamping, 10.0);
    EXPECT_EQ(inst->Flags, 0);
    EXPECT_STREQ(inst->SurfaceFilename, "Ondara.fsf");
    EXPECT_EQ(inst->frame, -1);
    EXPECT_EQ(inst->nextStoredFrame, -1);
    EXPECT_EQ(inst->time, 0.0);
    EXPECT_EQ(inst->prevTime, 0.0);
    EXPECT_EQ(inst->velocityOut, nullptr);
    EXPECT_EQ(inst->surfaceStream, nullptr);

    EXPECT_EQ(inst->nodesX, 5);
    EXPECT_EQ(inst->nodesZ, 5);
    EXPECT_EQ(inst->cellDX, 1.0);
    EXPECT_EQ(inst->cellDZ, 1.0);
    EXPECT_EQ(inst->edgeCellsX, 0);
    EXPECT_EQ(inst->edgeCellsZ, 0);
    ASSERT_TRUE(hasBuffers(inst.get()));
    EXPECT_EQ(inst->bufferNodes, 25u);
    expectCleared(inst.get(), 25);
}

TEST(FluidInstance, GridDerivation) {
    struct Case {
        double minX, maxX;
        int gridX;
        double edge;
        double cellDX;
        int nodesX, edgeCellsX;
    };
    const Case cases[] = {
        {0, 9, 10, 2.4, 1.0, 11, 2},
        {0, 9, 10, 2.5, 1.0, 11, 3},
        {0, 9, 10, 10.0, 1.0, 11, 5}, // clamped to nodesX / 2
        {0, 9, 10, -3.0, 1.0, 11, 0},
        {0, 6, 4, 0.0, 2.0, 5, 0},
        {0, 9, 10, 1e300, 1.0, 11, 5}, // far outside the integer range
        {0, 9, 10, -1e300, 1.0, 11, 0},
        {0, 9, 10, std::numeric_limits<double>::quiet_NaN(), 1.0, 11, 0},
        {0, 9, 10, std::numeric_limits<double>::infinity(), 1.0, 11, 5},
        {5, 5, 10, 1.0, 0.0, 11, 5}, // zero spacing: Edge/0 is infinite
    };
    for (const Case &c : cases) {
        auto inst = create();
        inst->MinX = c.minX;
        inst->MaxX = c.maxX;
        inst->GridX = c.gridX;
        inst->Edge = c.edge;
        computeGrid(inst.get());
        SCOPED_TRACE(testing::Message() << "MaxX " << c.maxX << " GridX " << c.gridX << " Edge " << c.edge);
        EXPECT_EQ(inst->cellDX, c.cellDX);
        EXPECT_EQ(inst->nodesX, c.nodesX);
        EXPECT_EQ(inst->edgeCellsX, c.edgeCellsX);
    }
    // Z follows the same formula.
    auto inst = create();
    inst->MaxZ = 6.0;
    computeGrid(inst.get());
    EXPECT_EQ(inst->cellDZ, 2.0);
}

TEST(FluidInstance, NodePositionsStraddleThePoints) {
    auto inst = create();
    // Node (u, v) lies at MinX + (u - 0.5) * cellDX: half a cell outside the points.
    EXPECT_EQ(inst->MinX + (0 - 0.5) * inst->cellDX, -0.5);
    EXPECT_EQ(inst->MinX + ((inst->nodesX - 1) - 0.5) * inst->cellDX, inst->MaxX + 0.5);
}

TEST(FluidInstance, GridsThatCannotBeSizedGetNoBuffers) {
    // Below 2 points along an axis the spacing is undefined; above the node
    // limit the buffers would be absurd. Either way: no buffers, no crash.
    const int sizes[][2] = {
        {1, 4}, {4, 1}, {0, 4}, {-5, 4}, {INT_MIN, 4}, {INT_MAX, 4}, {INT_MAX, INT_MAX}, {70000, 70000}, {4096, 4097}};
    for (const auto &s : sizes) {
        auto inst = create();
        inst->GridX = s[0];
        inst->GridZ = s[1];
        computeGrid(inst.get());
        allocateBuffers(inst.get());
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        EXPECT_FALSE(hasBuffers(inst.get()));
        EXPECT_EQ(inst->height, nullptr);
        clearState(inst.get()); // safe without buffers

        // A copy of such an instance is just as inert, and both destroy cleanly.
        auto copy = create();
        fluidCopy(inst.get(), copy.get());
        EXPECT_FALSE(hasBuffers(copy.get()));
    }
    // The largest allowed grid is sized exactly.
    auto inst = create();
    inst->GridX = 4095;
    inst->GridZ = 4095;
    computeGrid(inst.get());
    EXPECT_EQ(gridNodeCount(inst.get()), std::size_t(4096) * 4096);
    inst->GridX = 2;
    inst->GridZ = 2;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    ASSERT_TRUE(hasBuffers(inst.get()));
    EXPECT_EQ(inst->bufferNodes, 9u);
}

TEST(FluidInstance, BuffersAreDistinctAndClearStateResets) {
    auto inst = create();
    const double *bufs[] = {inst->pressure, inst->height, inst->riseRate, inst->flowPrev, inst->flow};
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b) EXPECT_NE(bufs[a], bufs[b]);
    for (std::size_t i = 0; i < 25; ++i) {
        inst->pressure[i] = 7;
        inst->height[i] = 8;
        inst->riseRate[i] = 9;
    }
    for (std::size_t i = 0; i < 100; ++i) inst->flow[i] = inst->flowPrev[i] = 3;
    clearState(inst.get());
    expectCleared(inst.get(), 25);
}

TEST(FluidInstance, CopyKeepsRuntimeFieldsButOwnsFreshBuffersAndNoStreams) {
    int item = 0;
    auto src = create(&item);
    src->GridX = 6;
    src->MaxX = 5.0;
    src->Edge = 1.5;
    src->Flags = 5;
    std::snprintf(src->Prefix, sizeof src->Prefix, "%s", "Duck");
    computeGrid(src.get());
    allocateBuffers(src.get());
    src->time = 1.25;
    src->prevTime = 1.2;
    src->frame = 37;
    src->nextStoredFrame = 12;
    src->height[3] = 0.5;
    src->flow[7] = 0.25;
    src->surfaceStream = std::tmpfile();
    src->velocityOut = std::tmpfile();

    auto dst = create();
    fluidCopy(src.get(), dst.get());
    EXPECT_EQ(fluidRecord(dst.get())->itemId, &item);
    EXPECT_EQ(dst->GridX, 6);
    EXPECT_EQ(dst->Flags, 5);
    EXPECT_STREQ(dst->Prefix, "Duck");
    EXPECT_EQ(dst->time, 1.25);
    EXPECT_EQ(dst->prevTime, 1.2);
    EXPECT_EQ(dst->frame, 37);
    EXPECT_EQ(dst->nextStoredFrame, 12);
    EXPECT_EQ(dst->nodesX, src->nodesX);
    EXPECT_EQ(dst->edgeCellsX, src->edgeCellsX);
    EXPECT_EQ(dst->surfaceStream, nullptr);
    EXPECT_EQ(dst->velocityOut, nullptr);
    ASSERT_TRUE(hasBuffers(dst.get()));
    EXPECT_NE(dst->height, src->height);
    EXPECT_NE(dst->flow, src->flow);
    expectCleared(dst.get(), dst->bufferNodes);
    // The source is untouched and its streams stay its own.
    EXPECT_EQ(src->height[3], 0.5);
    src.reset();
    dst->height[0] = 1.0; // still owned after the source is gone
    EXPECT_EQ(dst->height[0], 1.0);
}

TEST(FluidInstance, ReallocatingClosesAPlaybackStreamSoItIsCheckedAgain) {
    auto inst = create();
    inst->surfaceStream = std::tmpfile();
    ASSERT_NE(inst->surfaceStream, nullptr);
    inst->GridX = 7;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    EXPECT_EQ(inst->surfaceStream, nullptr);
    EXPECT_TRUE(hasBuffers(inst.get()));
}

namespace {

// Heights and flows of a few steps from a fixed disturbance on a
// GridX x GridZ grid.
std::vector<double> stepsFromRest(FluidInstance *inst) {
    const std::size_t n = inst->bufferNodes;
    for (std::size_t i = 0; i < n; ++i) inst->height[i] = 0.01 * double(i % 7) - 0.03;
    for (std::size_t i = 0; i < 4 * n; ++i) inst->flowPrev[i] = 0.002 * double(i % 5);
    inst->prevTime = inst->time = 0.0;
    solverSteps(inst, 4, 1.0 / 240);
    std::vector<double> out(inst->height, inst->height + n);
    out.insert(out.end(), inst->flow, inst->flow + 4 * n);
    return out;
}

} // namespace

TEST(FluidInstance, SizingTheSameGridAgainKeepsTheBlockAndStartsAfresh) {
    auto inst = create();
    inst->GridX = 20;
    inst->GridZ = 11;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    const std::vector<double> first = stepsFromRest(inst.get());
    const void *block = inst->bufferBlock;

    // Sized again as the precalculation's button and the options panel do:
    // the same block, the state cleared, a playback stream closed, and the
    // same steps give the same bits.
    inst->surfaceStream = std::tmpfile();
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    EXPECT_EQ(inst->bufferBlock, block);
    EXPECT_EQ(inst->surfaceStream, nullptr);
    expectCleared(inst.get(), inst->bufferNodes);
    EXPECT_EQ(stepsFromRest(inst.get()), first);

    // The same node count in another shape is laid out for that shape: as a
    // fresh instance of it steps.
    inst->GridX = 11;
    inst->GridZ = 20;
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    ASSERT_TRUE(hasBuffers(inst.get()));
    expectCleared(inst.get(), inst->bufferNodes);
    auto fresh = create();
    fresh->GridX = 11;
    fresh->GridZ = 20;
    computeGrid(fresh.get());
    allocateBuffers(fresh.get());
    EXPECT_EQ(stepsFromRest(inst.get()), stepsFromRest(fresh.get()));
}
