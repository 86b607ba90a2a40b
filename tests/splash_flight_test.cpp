// Particle emission and flight: when new-time advances or resets, which events
// it launches into which slots, the slot a point shows, and the ballistic path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "splash/flight.h"
#include "splash/splash_instance.h"
#include "splash_files.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

using namespace splashtest;

namespace {

// Frame numbers become seconds by dividing by this rate, so frame 6 is 0.2 s.
constexpr double kFps = 30.0;

// The scratch directory matters because the default file name, Ondara.vel, is relative: each test
// writes its own copy there and the instance opens that one.
class SplashFlightTest : public ScratchDir {
protected:
    // Particles has to be set before allocateParticles, which sizes the slot arrays from it.
    // Setting the fields directly avoids going through a saved block.
    InstancePtr withSlots(int particles, int perPoint = 1) {
        auto inst = create();
        inst->Particles = particles;
        inst->PerPoint = perPoint;
        allocateParticles(inst.get());
        return inst;
    }
};

void newTime(SplashInstance *inst, int frame) { EXPECT_EQ(splashNewTime(inst, nullptr, frame, frame / kFps), nullptr); }

// dest starts out equal to the source, so a point reported as hidden must really have been moved
// by splashEvaluate. The x coordinate picks the slot.
DisplacedPoint evaluate(SplashInstance *inst, double x) {
    DisplacedPoint p{{x, 1.0, 2.0}, {x, 1.0, 2.0}};
    splashEvaluate(inst, &p);
    return p;
}

// Slot n belongs to the point at x = n / 1000. A hidden point goes to the origin in x and z and
// 0.1 below HideY, and the same expression is used here so that the doubles match exactly.
bool hidden(SplashInstance *inst, int slot) {
    const DisplacedPoint p = evaluate(inst, slot / 1000.0);
    return p.dest[0] == 0.0 && p.dest[1] == inst->HideY - 0.1 && p.dest[2] == 0.0;
}

// This counts slots that hold a birth time, not points in the air: a particle that has already
// landed is still included.
int launched(const SplashInstance *inst) {
    int n = 0;
    for (int i = 0; i < inst->slotCount; ++i) n += inst->birthTime[i] >= 0.0;
    return n;
}

Event at(int frame, double x = 0.0, double z = 0.0, double vy = 3.0) {
    return Event{frame, {x, 0.0, z}, {0.0, vy, 0.0}};
}

} // namespace

TEST_F(SplashFlightTest, FirstCallResetsWhateverTheFrame) {
    writeFile("Ondara.vel", velocityBytes({at(2), at(5), at(6), at(7)}));
    auto inst = withSlots(10);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(hidden(inst.get(), i)); // before any new-time

    // The first call only opens the file and reads its first event. That uses up the call, which
    // is why many tests below begin with frame 0 before the frame they care about.
    newTime(inst.get(), 5);
    EXPECT_EQ(inst->lastFrame, 5);
    EXPECT_EQ(launched(inst.get()), 0);
    EXPECT_EQ(inst->eventFrame, 2); // due, but left for the next call
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(hidden(inst.get(), i));

    newTime(inst.get(), 6);
    // The events for frames 2, 5 and 6 are all due by now, and with PerPoint at 1 each fills one
    // slot. The event for frame 7 stays pending.
    EXPECT_EQ(launched(inst.get()), 3);
    // Late events are born at the time of the call that launches them, 6 / 30 = 0.2 s, not at the
    // time of their own frame.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inst->birthTime[i], 6.0 / kFps) << i;
    EXPECT_EQ(inst->eventFrame, 7);
    EXPECT_EQ(inst->time, 6.0 / kFps);
}

TEST_F(SplashFlightTest, FrameZeroHidesEverything) {
    writeFile("Ondara.vel", velocityBytes({at(1)}));
    auto inst = withSlots(3);
    newTime(inst.get(), 0);
    // Even a slot that holds a flight is not shown at frame 0.
    setBirthTime(inst.get(), 0, 0.0);
    inst->particlePos[1] = 0.0;
    inst->particleVel[1] = 10.0;
    EXPECT_TRUE(hidden(inst.get(), 0));
    // One frame on, the same flight is at 10 / 30 - 4.9 / 900, about 0.33, which is above the
    // water, so only the frame number had kept it hidden.
    newTime(inst.get(), 1);
    EXPECT_FALSE(hidden(inst.get(), 0));
}

TEST_F(SplashFlightTest, RepeatedFrameTakesTheTimeButLaunchesNothingNew) {
    writeFile("Ondara.vel", velocityBytes({at(2), at(3), at(4)}));
    auto inst = withSlots(10);
    newTime(inst.get(), 0);
    newTime(inst.get(), 3);
    EXPECT_EQ(launched(inst.get()), 2);
    // The frame stays at 3 but the time moves to 0.5 s. The time is stored so that flights can
    // move between frames, while the event for frame 4 goes on waiting.
    EXPECT_EQ(splashNewTime(inst.get(), nullptr, 3, 0.5), nullptr);
    EXPECT_EQ(launched(inst.get()), 2);
    EXPECT_EQ(inst->time, 0.5);
    EXPECT_EQ(inst->eventFrame, 4);
}

// Every call at frame 1 opens the file again without freeing slots. A second call therefore
// launches the two events of that frame once more, next to the particles already flying.
TEST_F(SplashFlightTest, FrameOneRereadsTheFileAndKeepsTheFlights) {
    writeFile("Ondara.vel", velocityBytes({at(1, 0.5), at(1, 0.6), at(2)}));
    auto inst = withSlots(10);
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    EXPECT_EQ(launched(inst.get()), 2);
    newTime(inst.get(), 1);
    EXPECT_EQ(launched(inst.get()), 4); // the same events again, into further slots
    for (int i = 0; i < 4; ++i) EXPECT_EQ(inst->birthTime[i], 1.0 / kFps) << i;
    EXPECT_EQ(inst->eventFrame, 2);
    EXPECT_TRUE(Messages::log.empty());
}

TEST_F(SplashFlightTest, GoingBackFreesEverySlotAndRereads) {
    writeFile("Ondara.vel", velocityBytes({at(2), at(8), at(10)}));
    auto inst = withSlots(10);
    newTime(inst.get(), 0);
    for (int f = 1; f <= 10; ++f) newTime(inst.get(), f);
    EXPECT_EQ(launched(inst.get()), 3);
    // -1 means that no event is left to launch, here because the file has been read to its end.
    EXPECT_EQ(inst->eventFrame, -1);

    newTime(inst.get(), 4);
    EXPECT_EQ(launched(inst.get()), 0);
    EXPECT_EQ(inst->lastFrame, 4);
    EXPECT_EQ(inst->eventFrame, 2);     // reopened at the first event
    EXPECT_EQ(inst->time, 10.0 / kFps); // time is not taken on a reset
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(hidden(inst.get(), i));

    // Only the event for frame 2 is due at frame 5, so one slot is filled, starting again from
    // slot 0.
    newTime(inst.get(), 5);
    EXPECT_EQ(launched(inst.get()), 1);
    EXPECT_EQ(inst->birthTime[0], 5.0 / kFps);
}

// With five slots and three particles per event, the first event takes slots 0 to 2 and the second
// gets only 3 and 4. The second then stays current instead of being dropped, and the event for
// frame 3 cannot be reached behind it.
TEST_F(SplashFlightTest, FullSlotsLeaveTheEventPending) {
    writeFile("Ondara.vel", velocityBytes({at(2, 0.25), at(2, 0.75), at(3)}));
    auto inst = withSlots(5, 3);
    // Without position spread, a particle's x tells which event launched it.
    inst->SpreadPos = 0.0;
    newTime(inst.get(), 0);
    newTime(inst.get(), 2);
    EXPECT_EQ(launched(inst.get()), 5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inst->particlePos[3 * i], 0.25) << i;
    for (int i = 3; i < 5; ++i) EXPECT_EQ(inst->particlePos[3 * i], 0.75) << i;
    EXPECT_EQ(inst->eventFrame, 2);
    EXPECT_EQ(inst->eventPos[0], 0.75);

    for (int f = 3; f <= 6; ++f) newTime(inst.get(), f);
    EXPECT_EQ(inst->eventFrame, 2); // still waiting
    EXPECT_EQ(findFreeParticle(inst.get()), -1);

    // Frame 0 lies before frame 6, so it counts as going back. The next call then repeats the
    // first run exactly, down to the same pending event.
    newTime(inst.get(), 0); // a reset frees the slots and starts the file again
    newTime(inst.get(), 3);
    EXPECT_EQ(launched(inst.get()), 5);
    EXPECT_EQ(inst->eventFrame, 2);
}

// A count of zero or less launches nothing, but each due event is still used up. Otherwise the
// first one would block the file forever, just as full slots do.
TEST_F(SplashFlightTest, PerPointZeroConsumesEventsAndLaunchesNothing) {
    writeFile("Ondara.vel", velocityBytes({at(1), at(2), at(2)}));
    for (int perPoint : {0, -3}) {
        auto inst = withSlots(4, perPoint);
        newTime(inst.get(), 0);
        newTime(inst.get(), 2);
        EXPECT_EQ(launched(inst.get()), 0) << perPoint;
        EXPECT_EQ(inst->eventFrame, -1) << perPoint;
    }
}

TEST_F(SplashFlightTest, ParticleIndexOfAPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int slot;
    };
    // The expected slots agree with adding a half to 1000 times x and cutting toward zero: 0.0025
    // gives 2.5 + 0.5 = 3, and -0.001 gives -0.5, which becomes 0. At 0.0995 the result is 100,
    // past the last slot, so the answer is -1. NaN, infinities and values like 3e6, whose product
    // exceeds an int, must also give -1, since converting them to int is undefined.
    const Case cases[] = {
        {0.0, 0},   {0.0024, 2},  {0.0025, 3},  {-0.001, 0}, {-0.0015, -1}, {0.099, 99},
        {0.1, -1},  {0.0994, 99}, {0.0995, -1}, {-1.0, -1},  {nan, -1},     {inf, -1},
        {-inf, -1}, {1e300, -1},  {-1e300, -1}, {3e6, -1},   {-3e6, -1},
    };
    auto inst = withSlots(100);
    for (const Case &c : cases) {
        DisplacedPoint p{{c.x, 0.0, 0.0}, {0.0, 0.0, 0.0}};
        EXPECT_EQ(particleIndex(inst.get(), p.source[0]), c.slot) << c.x;
    }
}

TEST_F(SplashFlightTest, BallisticFlightAndLanding) {
    auto inst = withSlots(1);
    // The flight is set up by hand without new-time, so the frame has to be set as well; at frame
    // 0 the point would stay hidden.
    inst->lastFrame = 30;
    setBirthTime(inst.get(), 0, 1.0);
    const double h = 0.25;
    const double pos[3] = {2.0, h, 3.0};
    const double vel[3] = {1.0, 4.9, 0.0};
    std::memcpy(inst->particlePos, pos, sizeof pos);
    std::memcpy(inst->particleVel, vel, sizeof vel);

    // Half a second after launch, x is 2 + 0.5 and the height is h + 4.9 * 0.5 - 4.9 * 0.25 = h +
    // 1.225.
    inst->time = 1.5;
    DisplacedPoint p = evaluate(inst.get(), 0.0);
    EXPECT_EQ(p.dest[0], 2.5);
    EXPECT_DOUBLE_EQ(p.dest[1], h + 1.225);
    EXPECT_EQ(p.dest[2], 3.0);

    // After one full second the rise of 4.9 and the fall of 4.9 cancel, which brings the particle
    // back to its launch height.
    inst->time = 2.0;
    EXPECT_DOUBLE_EQ(evaluate(inst.get(), 0.0).dest[1], h);
    EXPECT_EQ(evaluate(inst.get(), 0.0).dest[0], 3.0);

    // At 1.2 s of flight the height is 0.25 + 5.88 - 7.056, about -0.93.
    inst->time = 2.2; // below the water level
    EXPECT_TRUE(hidden(inst.get(), 0));

    inst->time = 0.5; // before its launch
    EXPECT_TRUE(hidden(inst.get(), 0));

    // A height of exactly 0.0 is shown.
    inst->particlePos[1] = 0.0;
    inst->time = 2.0;
    p = evaluate(inst.get(), 0.0);
    EXPECT_EQ(p.dest[1], 0.0);
    EXPECT_EQ(p.dest[0], 3.0);
}

TEST_F(SplashFlightTest, NoSpreadStartsAtTheEvent) {
    const Event e{1, {1.5, 0.0, -2.5}, {0.75, 6.0, -0.5}};
    writeFile("Ondara.vel", velocityBytes({e, e}));
    auto inst = withSlots(6, 3);
    inst->SpreadPos = 0.0;
    inst->SpreadVel = 0.0;
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    ASSERT_EQ(launched(inst.get()), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(inst->particlePos[3 * i + 0], 1.5) << i;
        EXPECT_EQ(inst->particlePos[3 * i + 1], 0.0) << i;
        EXPECT_EQ(inst->particlePos[3 * i + 2], -2.5) << i;
        EXPECT_EQ(inst->particleVel[3 * i + 0], 0.75) << i;
        // The launch raises the vertical speed of the event by a tenth, from 6.0 to 6.6, and
        // leaves the horizontal speeds alone.
        EXPECT_EQ(inst->particleVel[3 * i + 1], 1.1 * 6.0) << i;
        EXPECT_EQ(inst->particleVel[3 * i + 2], -0.5) << i;
    }
    // Launched at the water level, the point is shown there at launch.
    const DisplacedPoint p = evaluate(inst.get(), 0.0);
    EXPECT_EQ(p.dest[0], 1.5);
    EXPECT_EQ(p.dest[1], 0.0);
    EXPECT_EQ(p.dest[2], -2.5);
}

TEST_F(SplashFlightTest, SpreadScattersAroundTheEventAndNeverBelowIt) {
    const Event e{1, {1.5, 0.0, -2.5}, {0.0, 6.0, 0.0}};
    writeFile("Ondara.vel", velocityBytes({e}));
    auto inst = withSlots(50, 50);
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    ASSERT_EQ(launched(inst.get()), 50);
    int moved = 0;
    for (int i = 0; i < 50; ++i) {
        const double *pos = inst->particlePos + 3 * i;
        // The event has no horizontal speed and both spreads are at their default of 0.5, so
        // vel[0] is the scatter itself and must match the offset of the position.
        const double *vel = inst->particleVel + 3 * i;
        EXPECT_GE(pos[1], 0.0) << i;
        EXPECT_LE(std::fabs(pos[0] - 1.5), 0.5) << i;
        EXPECT_LE(std::fabs(pos[2] + 2.5), 0.5) << i;
        EXPECT_LE(std::fabs(vel[1] - 6.6), 0.5) << i;
        // Each component takes its noise draw times its own spread.
        EXPECT_NEAR(pos[0] - 1.5, vel[0], 1e-12) << i;
        EXPECT_NEAR(pos[2] + 2.5, vel[2], 1e-12) << i;
        // The vertical offset is taken without its sign, so no particle starts under the water,
        // while the speed keeps the signed one.
        EXPECT_NEAR(pos[1], std::fabs(vel[1] - 1.1 * 6.0), 1e-12) << i;
        moved += pos[0] != 1.5;
    }
    // The limits above would also hold with no scatter at all, so this makes sure that the noise
    // really moves particles.
    EXPECT_GT(moved, 40);
}

TEST_F(SplashFlightTest, TwoInstancesLaunchIdenticalParticles) {
    std::vector<Event> events;
    for (int f = 1; f <= 20; ++f)
        for (int k = 0; k < 3; ++k)
            events.push_back({f, {0.3 * k + 0.01 * f, 0.0, 1.7 - 0.2 * k}, {0.1 * k, 2.0 + f * 0.1, -0.3}});
    writeFile("Ondara.vel", velocityBytes(events));

    auto a = withSlots(200, 2);
    auto b = withSlots(200, 2);
    // b has been used before: another file, other frames, then reset.
    newTime(b.get(), 0);
    // These frames fill some of b's slots and advance its place in the file, so the match below
    // shows that a reset leaves nothing behind that changes later launches.
    for (int f = 1; f <= 7; ++f) newTime(b.get(), f);
    for (SplashInstance *inst : {a.get(), b.get()}) {
        newTime(inst, 0);
        for (int f = 1; f <= 20; ++f) newTime(inst, f);
    }
    // 20 frames with 3 events each and 2 particles per event make 120.
    ASSERT_EQ(launched(a.get()), 120);
    // 600 is three components for each of 200 slots. Comparing the whole arrays also covers the 80
    // slots that were never launched, so allocation must give both instances the same contents.
    EXPECT_EQ(std::memcmp(a->particlePos, b->particlePos, 600 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a->particleVel, b->particleVel, 600 * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a->birthTime, b->birthTime, 200 * sizeof(double)), 0);
    for (int i = 0; i < 200; ++i) {
        const DisplacedPoint pa = evaluate(a.get(), i / 1000.0);
        const DisplacedPoint pb = evaluate(b.get(), i / 1000.0);
        EXPECT_EQ(std::memcmp(pa.dest, pb.dest, sizeof pa.dest), 0) << i;
    }
}

TEST_F(SplashFlightTest, MissingFileLetsFlightsContinue) {
    writeFile("Ondara.vel", velocityBytes({at(1, 0.0, 0.0, 20.0)}));
    auto inst = withSlots(2);
    inst->SpreadPos = inst->SpreadVel = 0.0;
    newTime(inst.get(), 0);
    newTime(inst.get(), 1);
    ASSERT_EQ(launched(inst.get()), 1);
    std::strcpy(inst->Filename, "gone.vel");
    // The flight launched a moment ago survives because frame 1 reopens the file without freeing
    // any slots. Only the supply of new events ends, shown by eventFrame at -1.
    newTime(inst.get(), 1); // frame 1 reopens: there is no such file
    ASSERT_EQ(Messages::log.size(), 1u);
    EXPECT_EQ(Messages::log[0], "error: Brisel: Error opening velocity file");
    EXPECT_EQ(inst->eventFrame, -1);
    newTime(inst.get(), 2);
    EXPECT_EQ(launched(inst.get()), 1);
    // At frame 2 the particle has flown for 1/30 s at 1.1 * 20 = 22 upward, so it is about 0.73
    // above the water.
    EXPECT_FALSE(hidden(inst.get(), 0)); // still in the air
}
