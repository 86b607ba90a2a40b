// The velocity file writer on an instance of the linked core: header,
// event layout and order, the threshold test and the event quantities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "cache/velocity_file.h"
#include "tests/precalc_test_util.h"
#include "fluid_instance_ptr.h"
#include "plugin/fluid_handler.h"
#include "fluid/velocity_out.h"

using namespace precalc_test;

namespace {

// The spacings come out as (2 - -1) / (4 - 1) = 1 and (5.5 - 0.5) / (3 - 1) = 2.5. Sizes, origins
// and spacings all differ between the axes, so swapping x and z shows. computeGrid must run before
// allocateBuffers, which relies on the node counts.
InstancePtr makeInstance() {
    auto *inst = static_cast<FluidInstance *>(fluidCreate(nullptr, nullptr));
    inst->GridX = 4;
    inst->GridZ = 3;
    inst->MinX = -1.0;
    inst->MaxX = 2.0; // cellDX 1
    inst->MinZ = 0.5;
    inst->MaxZ = 5.5; // cellDZ 2.5
    computeGrid(inst);
    allocateBuffers(inst);
    return InstancePtr(inst);
}

// Flushes and closes the stream, then clears the pointer so that a repeated call does nothing.
void closeStream(FluidInstance *inst) {
    if (inst->velocityOut) std::fclose(inst->velocityOut);
    inst->velocityOut = nullptr;
}

class VelocityFile : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        CoreMessages::install();
    }
};

// One decoded event. In the file it takes 52 bytes: a 4-byte frame, then three doubles of position
// and three of velocity.
struct Event {
    int frame;
    double pos[3], vel[3];
};

std::vector<Event> events(const Bytes &b) {
    std::vector<Event> out;
    // Events start behind the 28-byte header (4 + 2 * 8 + 2 * 4). A tail shorter than 52 bytes is
    // dropped silently, so a test that cares about it has to check the file size.
    for (std::size_t at = 28; at + 52 <= b.size(); at += 52) {
        Event e{int32At(b, at), {}, {}};
        for (int k = 0; k < 3; ++k) {
            e.pos[k] = doubleAt(b, at + 4 + 8 * std::size_t(k));
            e.vel[k] = doubleAt(b, at + 28 + 8 * std::size_t(k));
        }
        out.push_back(e);
    }
    return out;
}

} // namespace

TEST_F(VelocityFile, HeaderHoldsSpacingAndFrameRange) {
    auto inst = makeInstance();
    inst->FirstFrame = 2;
    // A last frame below the first is stored as it stands; the negative value also checks the sign
    // bytes.
    inst->LastFrame = -7;
    ASSERT_EQ(openVelocityOutput(inst.get()), 0);
    closeStream(inst.get());
    const Bytes b = readFile("Ondara.vel");
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ((Bytes(b.begin(), b.begin() + 4)), (Bytes{30, 0, 0, 0}));
    EXPECT_EQ(doubleAt(b, 4), 1.0);
    EXPECT_EQ(doubleAt(b, 12), 2.5);
    EXPECT_EQ(int32At(b, 20), 2);
    EXPECT_EQ(int32At(b, 24), -7);
    // The raw bytes of 2.5, least significant first.
    EXPECT_EQ((Bytes(b.begin() + 12, b.begin() + 20)), (Bytes{0, 0, 0, 0, 0, 0, 4, 0x40}));
}

// The rates are zero and the threshold is zero, so each of the 4 * 3 = 12 points passes only
// because equality counts. The file grows by 624 bytes a frame, to 652 and then 1276.
TEST_F(VelocityFile, AtRestAThresholdOfZeroGivesEveryPointInRowOrder) {
    auto inst = makeInstance();
    inst->Threshold = 0.0;
    ASSERT_EQ(openVelocityOutput(inst.get()), 0);
    for (int f = 3; f < 5; ++f) {
        inst->frame = f;
        writeVelocityEvents(inst.get());
        EXPECT_EQ(readFile("Ondara.vel").size(), 28u + 52u * 12u * std::size_t(f - 2)); // flushed per frame
    }
    closeStream(inst.get());
    const auto ev = events(readFile("Ondara.vel"));
    ASSERT_EQ(ev.size(), 24u);
    for (std::size_t k = 0; k < ev.size(); ++k) {
        // x runs fastest within a frame. Event 17, for example, belongs to the second frame and
        // gives i = 1 and j = 4 % 3 = 1.
        const int i = int(k % 4), j = int(k / 4 % 3);
        EXPECT_EQ(ev[k].frame, k < 12 ? 3 : 4);
        EXPECT_EQ(ev[k].pos[0], i * 1.0 + -1.0);
        EXPECT_EQ(ev[k].pos[1], 0.0);
        EXPECT_EQ(ev[k].pos[2], j * 2.5 + 0.5);
        EXPECT_EQ(ev[k].vel[1], 0.0);
    }
}

TEST_F(VelocityFile, EventQuantitiesFollowTheCornersAndLinks) {
    auto inst = makeInstance();
    FluidInstance *f = inst.get();
    const int nx = f->nodesX;
    for (int n = 0; n < nx * f->nodesZ; ++n) f->riseRate[n] = 0.01 * n;
    // Each node has four flow values, and each entry differs in size, so reading the wrong link or
    // node changes the result.
    for (int n = 0; n < 4 * nx * f->nodesZ; ++n) f->flow[n] = 0.001 * n * ((n % 2) ? 1 : -1);
    // Point (1, 1): corners 6, 11, 7, 12: R = (0.06 + 0.11 + 0.07 + 0.12) / 4.
    const int n = 1 * nx + 1;
    // Added in a fixed order because the threshold is set to this very double; a sum rounded
    // differently could miss it.
    const double r = (f->riseRate[n] + f->riseRate[n + nx] + f->riseRate[n + 1] + f->riseRate[n + nx + 1]) * 0.25;
    f->Threshold = r; // reaching the threshold exactly counts
    f->frame = 9;
    ASSERT_EQ(openVelocityOutput(f), 0);
    writeCellEvent(f, 1, 1);
    // The next double above r, the smallest step that puts the rate below the threshold.
    f->Threshold = std::nextafter(r, 1.0);
    writeCellEvent(f, 1, 1); // just below: none
    // The row comes first in the arguments. Rows end at 2 and columns start at 0, so row 3 and
    // column -1 are both outside.
    writeCellEvent(f, 3, 0); // outside the points: none
    writeCellEvent(f, 0, -1);
    closeStream(f);
    const auto ev = events(readFile("Ondara.vel"));
    ASSERT_EQ(ev.size(), 1u);
    const double area = 2.5 * 1.0;
    EXPECT_EQ(ev[0].frame, 9);
    // Point (1, 1) lies at x = 1 * 1 - 1 = 0 and z = 1 * 2.5 + 0.5 = 3.
    EXPECT_EQ(ev[0].pos[0], 0.0);
    EXPECT_EQ(ev[0].pos[2], 3.0);
    // With n = 6 and nx = 5 this takes entries 45 and 25: (0.045 + 0.025) * 0.5 / 2.5 = 0.014. The
    // z part below takes entries 47 and 51 and turns the sign: 0.098 * -0.5 / 2.5 = -0.0196.
    EXPECT_EQ(ev[0].vel[0], (f->flow[4 * (n + nx) + 1] + f->flow[4 * n + 1]) * 0.5 / area);
    EXPECT_EQ(ev[0].vel[1], r);
    EXPECT_EQ(ev[0].vel[2], (f->flow[4 * (n + nx) + 3] + f->flow[4 * (n + nx + 1) + 3]) * (-0.5) / area);
    EXPECT_NE(ev[0].vel[0], 0.0);
    EXPECT_NE(ev[0].vel[2], 0.0);
}

TEST_F(VelocityFile, ARateThatIsNotANumberNeverSplashes) {
    auto inst = makeInstance();
    // Any ordinary rate here exceeds this threshold, so only the comparison with a NaN, which is
    // false, can hold a point back.
    inst->Threshold = -1e300;
    inst->riseRate[0] = std::nan("");
    ASSERT_EQ(openVelocityOutput(inst.get()), 0);
    inst->frame = 0;
    writeVelocityEvents(inst.get());
    closeStream(inst.get());
    const auto ev = events(readFile("Ondara.vel"));
    ASSERT_EQ(ev.size(), 11u); // point (0, 0) touches node 0
    // The first event is point (1, 0) at x = 0; point (0, 0) would have been at x = -1.
    EXPECT_EQ(ev[0].pos[0], 0.0);
}

TEST_F(VelocityFile, OutputThatCannotBeCreatedSaysSo) {
    auto inst = makeInstance();
    // The folder does not exist in the fresh scratch folder. The final write then runs without a
    // stream and only has to return.
    std::strcpy(inst->VelocityFilename, "missing/dir.vel");
    EXPECT_EQ(openVelocityOutput(inst.get()), -1);
    EXPECT_EQ(inst->velocityOut, nullptr);
    EXPECT_EQ(CoreMessages::lines(), std::vector<std::string>{"error: Ondara: Error opening velocity file"});
    writeVelocityEvents(inst.get());
}

// Rows of every width with rates about the threshold, some not numbers: the
// frame's encoded events are those of its points written one by one.
TEST_F(VelocityFile, EncodedEventsAreThePointsOneByOne) {
    // Counted over all widths, so that the closing checks can tell whether the data really
    // exercised the threshold.
    std::size_t splashing = 0, cells = 0;
    for (int gx : {2, 3, 4, 5, 7, 8, 9, 33, 300}) {
        auto *raw = static_cast<FluidInstance *>(fluidCreate(nullptr, nullptr));
        InstancePtr inst(raw);
        raw->GridX = gx;
        raw->GridZ = 4;
        raw->MaxX = gx;
        raw->MaxZ = 4.0;
        computeGrid(raw);
        allocateBuffers(raw);
        ASSERT_NE(raw->riseRate, nullptr) << gx;
        const int nodes = raw->nodesX * raw->nodesZ;
        // The remainder runs through 0 to 12, giving rates from -0.6 to 0.6 in a scattered order,
        // so the means of four fall on both sides of 0.15.
        for (int n = 0; n < nodes; ++n) raw->riseRate[n] = 0.1 * ((n * 7919) % 13) - 0.6;
        for (int n = 0; n < 4 * nodes; ++n) raw->flow[n] = 0.01 * n;
        // A single NaN in the middle of the array spoils each point that has this node as a
        // corner.
        raw->riseRate[nodes / 2] = std::nan("");
        raw->Threshold = 0.15;
        raw->frame = 2;
        std::vector<unsigned char> encoded;
        encodeVelocityEvents(raw, encoded);
        ASSERT_EQ(openVelocityOutput(raw), 0);
        // Points lie between nodes, so the last row and column are two below the node counts. Rows
        // go on the outside to match the order of the encoded events.
        for (int j = 0; j <= raw->nodesZ - 2; ++j)
            for (int i = 0; i <= raw->nodesX - 2; ++i) writeCellEvent(raw, j, i);
        closeStream(raw);
        const Bytes b = readFile("Ondara.vel");
        // Guards the step over the header below, which would be invalid on a shorter file.
        ASSERT_GE(b.size(), 28u);
        EXPECT_EQ(Bytes(b.begin() + 28, b.end()), encoded) << gx;
        splashing += encoded.size() / 52;
        cells += std::size_t(raw->nodesX - 1) * std::size_t(raw->nodesZ - 1);
    }
    // Without these bounds the comparison could pass on empty data, or on data where nearly all
    // points splash.
    EXPECT_GT(splashing, 20u); // some points splash, most do not
    EXPECT_LT(splashing, cells / 2);
}
