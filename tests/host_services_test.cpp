// The stand-in host's services as the module sees them through the lookup:
// item enumeration, object access, messages, withheld globals, and the
// handler driver's line reader and writer.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/harness.h"
#include "abi/host_api.h"

namespace {

template <class T> const T *global(const char *name) {
    return static_cast<const T *>(host::Host::globalLookup(name, 0));
}

host::Scene threeItems() {
    host::Item a = harness::gridItem("Water", 0, 0, 2, 1, 3, 2);
    host::Item b = harness::item("FluidNull1", {1, 2, 3});
    host::Item c = harness::particleItem("Drops", 4);
    return harness::scene({a, b, c});
}

TEST(ItemService, EnumeratesObjectItemsInOrderWithStableIds) {
    host::Host host(threeItems());
    const auto *items = global<HostItemInfo>(host::kItemInfo);
    ASSERT_NE(items, nullptr);
    std::vector<std::string> names;
    std::vector<HostItemID> ids;
    for (HostItemID i = items->first(ITEM_TYPE_OBJECT, nullptr); i; i = items->next(i)) {
        ids.push_back(i);
        names.emplace_back(items->name(i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Water", "FluidNull1", "Drops"}));
    EXPECT_EQ(items->first(1, nullptr), nullptr); // not an object type
    EXPECT_EQ(items->next(nullptr), nullptr);
    EXPECT_EQ(items->name(nullptr), nullptr);
    double out[3] = {7, 7, 7};
    items->param(nullptr, ITEM_PARAM_POSITION, 0.0, out);
    EXPECT_EQ(out[0], 0.0);

    // Adding an item keeps the IDs handed out so far.
    HostItemID d = host.addItem(harness::item("FluidNull2"));
    EXPECT_EQ(host.itemId("Water"), ids[0]);
    EXPECT_EQ(items->next(ids[2]), d);
    EXPECT_EQ(host.item(ids[1])->name, "FluidNull1");
    items->param(ids[1], ITEM_PARAM_POSITION, 3.0, out);
    EXPECT_EQ(out[1], 2.0);
    EXPECT_EQ(host.paramCalls(ids[1]), 1);
    EXPECT_EQ(host.nameCalls(ids[0]), 1);
    host.resetCounters();
    EXPECT_EQ(host.paramCalls(ids[1]), 0);
}

TEST(ObjectAccess, ServesAnItemsPoints) {
    host::Host host(threeItems());
    const auto *info = global<HostObjectInfo>(host::kObjectInfo);
    const auto *access = global<HostObjectAccess>(host::kObjectAccess);
    ASSERT_TRUE(info && access);
    HostObjectHandle water = access->load(info->reference(host.itemId("Water")));
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(access->pointCount(water), 6);
    float p[3];
    access->pointPosition(water, 4, p);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(p[2], 1.0f);
    access->pointPosition(water, 6, p); // past the end
    EXPECT_EQ(p[0], 0.0f);
    double b[6];
    access->bounds(water, b);
    EXPECT_EQ(std::vector<double>(b, b + 6), (std::vector<double>{0, 2, 0, 0, 0, 1}));
    access->release(water);
    EXPECT_EQ(host.openObjects(), 0);

    HostObjectHandle none = access->load(info->reference(host.itemId("FluidNull1")));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(access->pointCount(none), 0);
    access->release(none);
    EXPECT_EQ(access->load(nullptr), nullptr);
    EXPECT_EQ(access->load("no such reference"), nullptr);

    host.failObjectLoad = true;
    EXPECT_EQ(access->load(info->reference(host.itemId("Water"))), nullptr);
    EXPECT_EQ(host.objectLoads(), 5);
    EXPECT_EQ(host.objectReleases(), 2);
}

TEST(Globals, WithheldOnesAreAnsweredWithNull) {
    host::Host host;
    for (const char *g : {host::kItemInfo, host::kSceneInfo, host::kMessages, host::kObjectInfo, host::kObjectAccess,
                          host::kPanelServices})
        EXPECT_NE(host::Host::globalLookup(g, 0), nullptr) << g;
    EXPECT_EQ(host::Host::globalLookup("LW Something Else", 0), nullptr);
    host.withhold(host::kObjectAccess);
    EXPECT_EQ(host::Host::globalLookup(host::kObjectAccess, 0), nullptr);
    EXPECT_EQ(host.lookupCount(host::kObjectAccess), 2);
    host.provide(host::kObjectAccess);
    EXPECT_NE(host::Host::globalLookup(host::kObjectAccess, 0), nullptr);

    host.scene().fps = 25;
    EXPECT_EQ(global<HostSceneInfo>(host::kSceneInfo)->framesPerSecond, 25.0);
}

TEST(Messages, AreRecordedAndPrintedOneLineEach) {
    host::Host host;
    std::vector<std::string> printed;
    host.onMessage = [&](const host::Message &m) { printed.push_back(host::formatMessage(m)); };
    const auto *msg = global<HostMessages>(host::kMessages);
    msg->info("Auto-set successful!", nullptr);
    msg->error("Cannot auto-set", "Cannot load object");
    msg->info("two", "");
    EXPECT_EQ(printed, (std::vector<std::string>{"info: Auto-set successful!",
                                                 "error: Cannot auto-set | Cannot load object", "info: two | "}));
    EXPECT_EQ(host.errorCount(), 1);
    ASSERT_EQ(host.messages().size(), 3u);
    EXPECT_FALSE(host.messages()[0].second);
}

TEST(HandlerDriver, UnwrittenSlotsAreNeverCalled) {
    host::Host host(threeItems());
    host::Handler h(host, harness::module(), harness::kFluid);
    // Not activated: every slot still holds its sentinel.
    const char *error = "untouched";
    host::Instance inst = h.create(host.itemId("Water"), &error);
    EXPECT_FALSE(inst);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(inst.description(), nullptr);
    bool called = true;
    EXPECT_TRUE(inst.usedItems(&called).empty());
    EXPECT_FALSE(called);

    // Version 1 writes no description slot; the driver does not call it.
    ASSERT_EQ(h.activate(1), ACTIVATE_OK);
    inst = h.create(host.itemId("Water"), &error);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst.description(), nullptr);
    inst.usedItems(&called);
    EXPECT_FALSE(called);
}

TEST(HandlerDriver, EvaluatePresetsTheDisplacedPositionAndSavesLines) {
    harness::Rig rig(threeItems());
    auto drops = rig.create(rig.splash, "Drops");
    ASSERT_TRUE(drops);
    // Save collects whole lines; loading them back reads at least as many.
    const auto lines = drops.save();
    EXPECT_FALSE(lines.empty());
    auto again = rig.create(rig.splash, "Drops", lines);
    EXPECT_GE(again.linesRead(), int(lines.size()));
    EXPECT_EQ(again.save(), lines);

    // An instance that has no particles hides every point; what matters
    // here is that each point was handed to evaluate and came back.
    const auto out = rig.frame(drops, "Drops", 0);
    EXPECT_EQ(out.size(), 4u);
}

TEST(HandlerDriver, ReadsPastTheLastLineAreEmpty) {
    harness::Rig rig(threeItems());
    // A block cut short after two lines: the reader still asks for all 25,
    // and the lines that are not there leave their fields as they were.
    auto water = rig.create(rig.fluid, "Water", {"Version 111", "MinX 2.5"});
    EXPECT_EQ(water.linesRead(), 25);
    const auto saved = water.save();
    ASSERT_EQ(saved.size(), 25u);
    EXPECT_EQ(saved[1], "MinX 2.500000");
    EXPECT_EQ(saved[2], "MaxX 3.000000");
    EXPECT_EQ(saved[24], "SurfaceFilename Ondara.fsf");
    EXPECT_EQ(rig.host.errorCount(), 0);
}

} // namespace
