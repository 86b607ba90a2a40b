// The effector field: which items press, how hard, and at which nodes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fluid/effectors.h"
#include "fluid/fluid_instance.h"
#include "fluid_fake_items.h"
#include "fluid_instance_ptr.h"
#include "plugin/fluid_handler.h"
#include "abi/host_api.h"

namespace {

// Puts made-up items in front of an instance, lets gatherEffectors fill the instance's effector
// table from them, and checks either that table or the node pressures that applyEffectorPressure
// works out from it. The gathering has to come first, since the pressures are built from the table
// it leaves behind. Items reach the module through the global fluidHost.items, which a fake::Items
// takes over when built and hands back when destroyed, so the list must be alive during
// gatherEffectors. Unless a test resizes it, the grid has 5 x 5 nodes one unit apart.
InstancePtr create(HostItemID item = nullptr) { return newInstance(item); }

// Only the X scale can be chosen, because it is the one that multiplies the effector strength.
fake::Item at(std::string name, double x, double y, double z, double scaleX = 1.0) {
    fake::Item item;
    item.name = std::move(name);
    item.position = {x, y, z};
    item.scale = {scaleX, 1, 1};
    return item;
}

} // namespace

TEST(Effectors, PrefixMatchesByteForByte) {
    auto inst = create();
    struct Case {
        const char *name;
        bool matches;
    } cases[] = {
        {"FluidNull", true},  {"FluidNull2", true}, {"FluidNullX", true},
        {"fluidnull", false}, {"Fluid", false},     {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(matchesPrefix(inst.get(), c.name), c.matches) << c.name;
    EXPECT_FALSE(matchesPrefix(inst.get(), nullptr));

    // Three of these six names carry the prefix: FluidNull, FluidNull2 and FluidNullX.
    fake::Items items({at("FluidNull", 0, 0, 0), at("Water", 0, 0, 0), at("FluidNull2", 0, 0, 0),
                       at("fluidnull", 0, 0, 0), at("FluidNullX", 0, 0, 0), at("Fluid", 0, 0, 0)});
    gatherEffectors(inst.get());
    EXPECT_EQ(inst->effectors.effectorCount, 3);
    // The name decides before anything else is asked, so an item that fails the prefix gets no
    // position or scale query.
    EXPECT_EQ(items.paramCalls.count("Water"), 0u);
}

TEST(Effectors, EmptyPrefixMatchesEveryItemIncludingTheDisplacedObject) {
    fake::Items items({at("Water", 1, 0, 1), at("Rock", 2, 0, 2)});
    auto inst = create(items.id(0));
    inst->Prefix[0] = '\0';
    gatherEffectors(inst.get());
    ASSERT_EQ(inst->effectors.effectorCount, 2);
    // The instance's own item is entry 0: once the prefix lets it through, nothing else leaves it
    // out.
    EXPECT_EQ(inst->effectors.effectorPos[0][0], 1.0);
    EXPECT_EQ(inst->effectors.effectorPos[1][0], 2.0);
}

TEST(Effectors, TableHoldsPositionAndStrengthTimesXScaleAtTheInstanceTime) {
    fake::Items items({at("FluidNull1", 1.5, -0.25, 2.5, 0.5), at("FluidNull2", 0, 0, 0, -2.0)});
    // The movement makes the query time visible in the result: 1.5 + 1.0 * 0.5 gives X = 2.0
    // below.
    items[0].velocity = {1.0, 0.0, 0.0};
    auto inst = create();
    inst->time = 0.5;
    inst->EffectorStrength = 300.0;
    gatherEffectors(inst.get());
    ASSERT_EQ(inst->effectors.effectorCount, 2);
    EXPECT_EQ(inst->effectors.effectorPos[0][0], 2.0);
    EXPECT_EQ(inst->effectors.effectorPos[0][1], -0.25);
    EXPECT_EQ(inst->effectors.effectorPos[0][2], 2.5);
    // 300 * 0.5, strength times X scale.
    EXPECT_EQ(inst->effectors.effectorPressure[0], 150.0);
    EXPECT_EQ(inst->effectors.effectorPressure[1], -600.0); // a negative X scale pulls
    for (double t : items.positionTimes) EXPECT_EQ(t, 0.5);
}

TEST(Effectors, TheFortyFirstItemIsNeverAsked) {
    std::vector<fake::Item> list;
    for (int k = 1; k <= 45; ++k) list.push_back(at("FluidNull" + std::to_string(k), 0, 0, 0));
    fake::Items items(list);
    auto inst = create();
    gatherEffectors(inst.get());
    EXPECT_EQ(inst->effectors.effectorCount, 40);
    // An accepted item is queried twice, for its position and its scale.
    EXPECT_EQ(items.paramCalls["FluidNull40"], 2);
    EXPECT_EQ(items.paramCalls.count("FluidNull41"), 0u);
    EXPECT_EQ(items.nameCalls.count("FluidNull41"), 0u);
    // The first item comes from the first call, so 39 next calls reach item 40.
    EXPECT_EQ(items.nextCalls, 39); // the enumeration stops at the 40th
}

TEST(Effectors, WithoutAnItemServiceThereAreNoEffectors) {
    auto inst = create();
    const HostItemInfo *saved = fluidHost.items;
    fluidHost.items = nullptr;
    // A stale count, so that the zero below can only come from gatherEffectors itself.
    inst->effectors.effectorCount = 7;
    gatherEffectors(inst.get());
    EXPECT_EQ(inst->effectors.effectorCount, 0);
    applyEffectorPressure(inst.get());
    for (int n = 0; n < 25; ++n) EXPECT_EQ(inst->pressure[n], 0.0);

    // A service with a missing operation counts as none.
    HostItemInfo partial{};
    fluidHost.items = &partial;
    inst->effectors.effectorCount = 7;
    gatherEffectors(inst.get());
    EXPECT_EQ(inst->effectors.effectorCount, 0);
    // Put back by hand, as no destructor does it here. The checks above are EXPECT, which carry on
    // after a failure; an ASSERT would leave the test early and later tests would find the
    // dangling table.
    fluidHost.items = saved;
}

TEST(Effectors, PressureFallsOffWithDistance) {
    struct Case {
        // Full strength up to and including the core, then a straight line down to zero at the
        // falloff: with core 1 and falloff 3, d = 2.9 gives 10000 * (3 - 2.9) / (3 - 1) = 500.
        // With a falloff inside the core, the pressure drops from full to zero right after the
        // core.
        double core, falloff, d, expected;
    } cases[] = {
        {1, 3, 0.5, 10000}, {1, 3, 1.0, 10000}, {1, 3, 2.0, 5000}, {1, 3, 2.9, 500},   {1, 3, 3.0, 0},
        {1, 3, 4.0, 0},     {2, 1, 1.5, 10000}, {2, 1, 2.5, 0},    {2, 1, 2.0, 10000},
    };
    auto inst = create();
    for (const auto &c : cases) {
        // Straight below node (0, 0), which sits half a cell before MinX, MinZ.
        fake::Items items({at("FluidNull", -0.5, -c.d, -0.5)});
        inst->CoreRadius = c.core;
        inst->Falloff = c.falloff;
        gatherEffectors(inst.get());
        applyEffectorPressure(inst.get());
        EXPECT_NEAR(inst->pressure[0], c.expected, 1e-6)
            << "core " << c.core << " falloff " << c.falloff << " d " << c.d;
    }
}

TEST(Effectors, NodesLieAtCellCornersAtTheirOwnHeight) {
    auto inst = create();
    inst->MinX = 2.0;
    inst->MaxX = 3.5; // cellDX 0.5
    inst->MinZ = -1.0;
    inst->MaxZ = 5.0; // cellDZ 2
    computeGrid(inst.get());
    allocateBuffers(inst.get());
    inst->CoreRadius = 0.0; // only an exact hit presses
    inst->Falloff = 0.0;
    const int nx = inst->nodesX;
    for (int v = 0; v < inst->nodesZ; ++v) {
        for (int u = 0; u < nx; ++u) {
            const int n = v * nx + u;
            inst->height[n] = 0.1 * n;
            const double x = 2.0 + (u - 0.5) * 0.5, z = -1.0 + (v - 0.5) * 2.0;
            // The effector sits at the node's own height, so a distance taken from the rest level
            // would miss it. The coordinates must match the module's exactly, since both radii are
            // zero.
            fake::Items items({at("FluidNull", x, inst->height[n], z)});
            gatherEffectors(inst.get());
            applyEffectorPressure(inst.get());
            for (int m = 0; m < nx * inst->nodesZ; ++m)
                ASSERT_EQ(inst->pressure[m], m == n ? 10000.0 : 0.0) << "node " << n << " probe " << m;
        }
    }
}

TEST(Effectors, PressuresOfSeveralEffectorsAddUp) {
    // At the shared spot the first adds 10000 and the second, with scale -0.25, takes off 2500;
    // the third is too far away to add anything.
    fake::Items items(
        {at("FluidNull1", 1.5, 0, 1.5), at("FluidNull2", 1.5, 0, 1.5, -0.25), at("FluidNull3", 100, 0, 100)});
    auto inst = create();
    gatherEffectors(inst.get());
    applyEffectorPressure(inst.get());
    // Node (2, 2) sits at (1.5, 0, 1.5); its neighbours are 1 away, within
    // the core; the diagonal ones are sqrt(2) away, beyond the falloff.
    EXPECT_EQ(inst->pressure[2 * 5 + 2], 7500.0);
    // Index is row * 5 + column, so this is the X neighbour and the next line the diagonal one.
    EXPECT_EQ(inst->pressure[2 * 5 + 1], 7500.0);
    EXPECT_EQ(inst->pressure[1 * 5 + 1], 0.0);
}
