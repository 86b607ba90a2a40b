// The splash instance: defaults, particle slots and their sizing, copies, and
// the velocity-file reader with its messages.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "splash/flight.h"
#include "splash/splash_instance.h"
#include "splash_files.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

using namespace splashtest;

namespace {

class SplashInstanceTest : public ScratchDir {};

// Checks the state that both allocateParticles and resetParticles must leave: birth time -1.0,
// zero velocity, and a position at the origin except for Y, which is 0.1 below HideY. The
// comparisons are exact because the expected Y is formed by the same subtraction. An ASSERT here
// returns from this helper only, so the calling test carries on after a failure.
void expectAllFree(const SplashInstance *inst, int n) {
    ASSERT_EQ(inst->slotCount, n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(inst->birthTime[i], -1.0) << i;
        ASSERT_EQ(inst->particlePos[3 * i + 0], 0.0) << i;
        ASSERT_EQ(inst->particlePos[3 * i + 1], inst->HideY - 0.1) << i;
        ASSERT_EQ(inst->particlePos[3 * i + 2], 0.0) << i;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(inst->particleVel[3 * i + k], 0.0) << i;
    }
}

// Evaluates one point with X as its source and looks at the destination alone. The destination
// starts out as a copy of the source, so a callback that left the point untouched would fail on Y,
// where 0.0 would remain in place of HideY - 0.1.
void expectHidden(const SplashInstance *inst, double x) {
    DisplacedPoint p{{x, 0.0, 0.0}, {x, 0.0, 0.0}};
    splashEvaluate(const_cast<SplashInstance *>(inst), &p);
    EXPECT_EQ(p.dest[0], 0.0) << x;
    EXPECT_EQ(p.dest[1], inst->HideY - 0.1) << x;
    EXPECT_EQ(p.dest[2], 0.0) << x;
}

// Two events share frame 3, so one new-time call has to take more than one event, and frame 5
// leaves a third one pending. Values such as 0.1, 1e10 and -1e-10 have no short exact form or
// differ widely in size, which makes a loss of precision in the reader visible to the exact
// comparisons further down.
const std::vector<Event> kThreeEvents = {
    {3, {1.5, 0.0, -2.25}, {0.125, 6.5, -0.375}},
    {3, {-7.0, 0.0, 1e-3}, {1e10, 4.0, -1e-10}},
    {5, {0.1, 0.0, 0.2}, {0.3, 0.4, 0.5}},
};

} // namespace

TEST_F(SplashInstanceTest, CreateGivesDefaultsAndNoArrays) {
    int marker = 0;
    auto inst = create(&marker);
    ASSERT_TRUE(inst);
    EXPECT_EQ(splashRecord(inst.get())->itemId, &marker);
    EXPECT_EQ(inst->Particles, 0);
    EXPECT_EQ(inst->HideY, -999.0);
    EXPECT_EQ(inst->PerPoint, 1);
    EXPECT_EQ(inst->SpreadPos, 0.5);
    EXPECT_EQ(inst->SpreadVel, 0.5);
    EXPECT_EQ(inst->VScale, 1.0);
    EXPECT_STREQ(inst->Filename, "Ondara.vel");
    EXPECT_EQ(inst->time, 0.0);
    EXPECT_EQ(inst->lastFrame, -1);
    EXPECT_EQ(inst->eventFrame, 0);
    EXPECT_EQ(inst->velocityIn, nullptr);
    EXPECT_EQ(inst->birthTime, nullptr);
    EXPECT_EQ(inst->particlePos, nullptr);
    EXPECT_EQ(inst->particleVel, nullptr);

    // The noise state must be ready as soon as the instance exists. The two table entries are
    // compared exactly, so a change in the seed or in how the start of the table is filled shows
    // up here rather than as slightly different particle paths.
    EXPECT_EQ(inst->noise.seed, 4518);
    EXPECT_EQ(inst->noise.mixWeight, 0.3);
    EXPECT_EQ(inst->noise.valueTable[0], 0.09575176848832134);
    EXPECT_EQ(inst->noise.valueTable[1], 0.5988925833249896);

    // No slots: nothing to find, and the callbacks touch no array.
    EXPECT_EQ(findFreeParticle(inst.get()), -1);
    writeFile("Ondara.vel", velocityBytes(kThreeEvents));
    splashNewTime(inst.get(), nullptr, 0, 0.0);
    // Frame 5 is past the events of frame 3, yet with no slot to launch into, the first event
    // stays pending. That is why eventFrame is still 3 afterwards and has not moved on to 5 or to
    // -1.
    splashNewTime(inst.get(), nullptr, 5, 5.0 / 30.0);
    expectHidden(inst.get(), 0.0);
    EXPECT_EQ(inst->eventFrame, 3); // waiting for a slot
}

TEST_F(SplashInstanceTest, SlotsAreTakenLowestFirst) {
    auto inst = create();
    inst->Particles = 3;
    allocateParticles(inst.get());
    expectAllFree(inst.get(), 3);
    for (int want : {0, 1, 2}) {
        EXPECT_EQ(findFreeParticle(inst.get()), want);
        // Marking the slot as taken is what moves the next search on. findFreeParticle reserves
        // nothing by itself, so two searches in a row with no birth time set between them would
        // give the same slot.
        setBirthTime(inst.get(), want, 0.5);
    }
    EXPECT_EQ(findFreeParticle(inst.get()), -1);

    // A birth time that is not a number counts as free; -0.0 is taken.
    setBirthTime(inst.get(), 1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(findFreeParticle(inst.get()), 1);
    setBirthTime(inst.get(), 1, -0.0);
    EXPECT_EQ(findFreeParticle(inst.get()), -1);

    resetParticles(inst.get());
    expectAllFree(inst.get(), 3);
    EXPECT_EQ(findFreeParticle(inst.get()), 0);
}

// The slot a scan from 0 finds: what findFreeParticle must answer.
int scanFreeParticle(const SplashInstance *inst) {
    // The bound is usableSlots, not Particles, because the test below changes Particles while the
    // arrays keep their old length. The negated comparison makes NaN count as free, which a plain
    // test for a birth time below zero would not do, and it treats -0.0 as taken.
    for (int i = 0; i < usableSlots(inst); ++i)
        if (!(inst->birthTime[i] >= 0.0)) return i;
    return -1;
}

TEST_F(SplashInstanceTest, FreeSlotIndexAgreesWithTheScan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The ten values cover both sides of the free test: 0.0, -0.0, 1.5, infinity and 1e-300 are
    // taken, while -1.0, both NaNs, minus infinity and -1e-300 are free. The tiny values catch a
    // comparison that rounds or uses a tolerance.
    const double times[] = {0.0, -0.0, 1.5, -1.0, nan, -nan, inf, -inf, 1e-300, -1e-300};
    // Word and summary-level borders, and a splash of the size that was slow.
    for (int slots : {1, 2, 63, 64, 65, 4095, 4096, 4097, 262143, 262145, 300000}) {
        auto inst = create();
        inst->Particles = slots;
        allocateParticles(inst.get());
        // Seeding with the slot count gives each size its own sequence and lets a failing step be
        // reached again with the same library. The step and op printed by the assertion then point
        // to the operation that broke the agreement.
        std::mt19937 rng{unsigned(slots)};
        auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
        // Fill most of a big instance first, so the lowest free slot sits deep.
        for (int i = 0; i + 100 < slots; ++i) setBirthTime(inst.get(), i, 0.25);
        // The reference scan is linear and runs after every step, so sizes above 5000 get fewer
        // steps. With 300000 slots, of which about the first 299900 are filled, each comparison
        // walks most of the array until slots near the front become free.
        const int steps = slots > 5000 ? 400 : 3000;
        for (int step = 0; step < steps; ++step) {
            const int op = pick(100);
            if (op < 45) { // launch into the lowest free slot, at any time
                const int slot = findFreeParticle(inst.get());
                if (slot >= 0) {
                    // launchParticle takes the birth time from inst->time, so this path also
                    // writes NaN and negative times. The slot just launched into may therefore
                    // still be free afterwards, and the index has to follow the stored value, not
                    // the fact that a launch took place.
                    inst->time = times[pick(10)];
                    launchParticle(inst.get(), slot);
                }
            } else if (op < 90) { // any slot, any birth time
                setBirthTime(inst.get(), pick(slots), times[pick(10)]);
            } else if (op < 96) { // Particles changed without a reallocation
                // The new count runs from -5 to slots + 4, so it can be negative, zero, smaller
                // than the arrays or larger. The arrays are not rebuilt, and the index must answer
                // for the usable part alone: with 65 slots and Particles at 10, a free slot 12
                // must not be reported.
                inst->Particles = pick(slots + 10) - 5;
            } else if (op < 98) {
                resetParticles(inst.get());
            } else {
                inst->Particles = slots;
            }
            ASSERT_EQ(findFreeParticle(inst.get()), scanFreeParticle(inst.get()))
                << slots << " slots, step " << step << ", op " << op;
        }
        // A copy starts with its own index, every slot free.
        inst->Particles = slots;
        auto copy = create();
        splashCopy(inst.get(), copy.get());
        EXPECT_EQ(findFreeParticle(copy.get()), 0) << slots;
        // Filling the copy's slots one by one must bring its own index to -1 and leave the
        // source's answer as it was. If the two shared index storage, the comparison of the source
        // with its scan would fail after this loop.
        for (int i = 0; i < slots; ++i) setBirthTime(copy.get(), i, 1.0);
        EXPECT_EQ(findFreeParticle(copy.get()), -1) << slots;
        EXPECT_EQ(findFreeParticle(inst.get()), scanFreeParticle(inst.get())) << slots;
    }
}

TEST_F(SplashInstanceTest, ResetPlacesSlotsAtTheHiddenDepth) {
    auto inst = create();
    inst->Particles = 4;
    allocateParticles(inst.get());
    // Each slot is dirtied in all three arrays, so a reset that restored only the birth times
    // would be caught by the position or velocity checks.
    for (int i = 0; i < 4; ++i) {
        setBirthTime(inst.get(), i, 2.0);
        inst->particlePos[3 * i + 1] = 7.0;
        inst->particleVel[3 * i + 2] = 3.0;
    }
    resetParticles(inst.get());
    expectAllFree(inst.get(), 4);
    EXPECT_EQ(inst->particlePos[1], -999.0 - 0.1);

    // The hidden depth is written into the position array at reset. A changed HideY therefore
    // reaches particlePos[1] only through the next reset, here as 4.9 in place of -999.1.
    inst->HideY = 5.0;
    resetParticles(inst.get());
    EXPECT_EQ(inst->particlePos[1], 5.0 - 0.1);
}

TEST_F(SplashInstanceTest, CountsWithoutArraysBehaveAsNoSlots) {
    writeFile("Ondara.vel", velocityBytes({{1, {0, 0, 0}, {0, 5, 0}}}));
    // Zero, negative counts and counts above kMaxParticles are handled alike: allocateParticles
    // leaves null arrays and a slotCount of 0 and shows no message. INT_MIN and INT_MAX are
    // included because size arithmetic such as three values per slot would overflow on them.
    for (int particles : {0, -1, INT_MIN, kMaxParticles + 1, INT_MAX}) {
        auto inst = create();
        inst->Particles = particles;
        allocateParticles(inst.get());
        EXPECT_EQ(inst->birthTime, nullptr) << particles;
        EXPECT_EQ(inst->slotCount, 0) << particles;
        EXPECT_EQ(usableSlots(inst.get()), 0) << particles;
        EXPECT_EQ(findFreeParticle(inst.get()), -1) << particles;
        resetParticles(inst.get());
        // The file holds one event at frame 1, so these three calls open it, reach the event and
        // go past it, with no slot to put a particle in.
        splashNewTime(inst.get(), nullptr, 0, 0.0);
        splashNewTime(inst.get(), nullptr, 1, 1.0 / 30.0);
        splashNewTime(inst.get(), nullptr, 2, 2.0 / 30.0);
        // X just below 0 truncates to slot 0, which such an instance lacks.
        for (double x : {0.0, -0.001, 0.001, 0.5, 1e6}) {
            DisplacedPoint p{{x, 0.0, 0.0}, {0.0, 0.0, 0.0}};
            EXPECT_EQ(particleIndex(inst.get(), p.source[0]), -1) << x;
            expectHidden(inst.get(), x);
        }
        EXPECT_TRUE(Messages::log.empty());
    }
}

TEST_F(SplashInstanceTest, CountRaisedWithoutReallocationStaysInsideTheArrays) {
    auto inst = create();
    inst->Particles = 2;
    allocateParticles(inst.get());
    inst->Particles = 1000; // as if changed and not yet reallocated
    // The usable count is limited by what was allocated, so raising Particles to 1000 adds nothing
    // until allocateParticles runs again. Both birth times are then set, and the search must
    // return -1 instead of looking at slot 2.
    EXPECT_EQ(usableSlots(inst.get()), 2);
    setBirthTime(inst.get(), 0, 0.0);
    setBirthTime(inst.get(), 1, 0.0);
    EXPECT_EQ(findFreeParticle(inst.get()), -1);
    resetParticles(inst.get());
    // A new instance has lastFrame at -1. Giving it a frame number makes the hidden result below
    // speak for the missing slot, not for an instance that has not seen a new-time call yet.
    inst->lastFrame = 3;
    expectHidden(inst.get(), 0.5); // slot 500 does not exist
    allocateParticles(inst.get());
    expectAllFree(inst.get(), 1000);
}

TEST_F(SplashInstanceTest, CopyOwnsItsArraysAndNoStream) {
    writeFile("Ondara.vel", velocityBytes(kThreeEvents));
    auto from = create();
    // Four slots and two particles per event fit the two events of frame 3 exactly: 2 x 2 = 4. The
    // source thus ends with taken slots, an open stream and the frame 5 event pending, three
    // things that the copy has to treat differently.
    from->Particles = 4;
    from->HideY = -10.0;
    from->PerPoint = 2;
    from->SpreadPos = 0.25;
    from->SpreadVel = 0.75;
    from->VScale = 2.5;
    std::strcpy(from->Filename, "Ondara.vel");
    allocateParticles(from.get());
    splashNewTime(from.get(), nullptr, 0, 0.0);
    splashNewTime(from.get(), nullptr, 3, 0.1);
    ASSERT_EQ(from->eventFrame, 5);
    ASSERT_GE(from->birthTime[0], 0.0);
    ASSERT_NE(from->velocityIn, nullptr);

    auto to = create();
    // The target already owns seven slots, so the copy has to replace existing arrays with ones of
    // the source's size and not just fill null pointers.
    to->Particles = 7;
    allocateParticles(to.get());
    EXPECT_EQ(splashCopy(from.get(), to.get()), nullptr);

    EXPECT_EQ(to->Particles, 4);
    EXPECT_EQ(to->HideY, -10.0);
    EXPECT_EQ(to->PerPoint, 2);
    EXPECT_EQ(to->SpreadPos, 0.25);
    EXPECT_EQ(to->SpreadVel, 0.75);
    EXPECT_EQ(to->VScale, 2.5);
    EXPECT_STREQ(to->Filename, "Ondara.vel");
    EXPECT_EQ(to->lastFrame, 3);
    EXPECT_EQ(to->time, 0.1);
    EXPECT_EQ(to->eventFrame, 5);
    EXPECT_EQ(std::memcmp(to->eventPos, from->eventPos, sizeof to->eventPos), 0);
    EXPECT_EQ(std::memcmp(to->eventVel, from->eventVel, sizeof to->eventVel), 0);
    EXPECT_EQ(std::memcmp(&to->noise, &from->noise, sizeof(NoiseState)), 0);

    EXPECT_EQ(to->velocityIn, nullptr);
    EXPECT_NE(to->birthTime, from->birthTime);
    // Settings, clock, noise and the pending event are carried over, but particles in flight are
    // not: the source has taken slots while the four of the copy are free and hidden.
    expectAllFree(to.get(), 4);

    // The copy reads nothing further until its next open.
    readVelocityEvent(to.get());
    EXPECT_EQ(to->eventFrame, -1);

    // Destroying the source leaves the copy whole, and the other way round.
    auto other = create();
    splashCopy(to.get(), other.get());
    from.reset();
    setBirthTime(to.get(), 3, 1.0);
    EXPECT_EQ(findFreeParticle(to.get()), 0);
    to.reset();
    expectAllFree(other.get(), 4);
    // Frame 0 makes the copy open the file by the name it was given. The pending event was already
    // used up at -1, so seeing 3 again shows that the copy reads from its own new stream.
    splashNewTime(other.get(), nullptr, 0, 0.0);
    EXPECT_EQ(other->eventFrame, 3);
}

TEST_F(SplashInstanceTest, OpenFailuresShowTheirMessage) {
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes; // empty with write=false: no file
        bool write;
        const char *message;
    };
    std::vector<unsigned char> v31 = velocityBytes(kThreeEvents, 31);
    // 0x1e000000 is 30, or 0x1e, with its four bytes reversed. The reader must reject it as a bad
    // version, not swap it.
    std::vector<unsigned char> bigEndian30 = velocityBytes(kThreeEvents, 0x1e000000);
    const Case cases[] = {
        {"missing", {}, false, "error: Brisel: Error opening velocity file"},
        {"empty", {}, true, "error: Brisel: Error reading version from velocity file"},
        {"three bytes", {30, 0, 0}, true, "error: Brisel: Error reading version from velocity file"},
        {"version 31", v31, true, "error: Bad version number in velocity file"},
        {"byte-swapped 30", bigEndian30, true, "error: Bad version number in velocity file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round leaves a valid case.vel behind, so it has to go first; otherwise a
        // case that writes no file would open that one.
        std::filesystem::remove("case.vel");
        if (c.write) writeFile("case.vel", c.bytes);
        auto inst = create();
        std::strcpy(inst->Filename, "case.vel");
        Messages::log.clear();
        openVelocityInput(inst.get());
        EXPECT_EQ(inst->velocityIn, nullptr);
        EXPECT_EQ(inst->eventFrame, -1);
        // Reading after a failed open must be harmless: eventFrame stays at -1 and the log still
        // holds the single message from the open.
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, -1);
        ASSERT_EQ(Messages::log.size(), 1u);
        EXPECT_EQ(Messages::log[0], c.message);

        // The instance stays usable: the next open tries the file again.
        writeFile("case.vel", velocityBytes(kThreeEvents));
        openVelocityInput(inst.get());
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, 3);
        EXPECT_EQ(Messages::log.size(), 1u);
    }
}

TEST_F(SplashInstanceTest, FilesWithoutEventsAreQuiet) {
    std::vector<unsigned char> header = velocityBytes({});
    ASSERT_EQ(header.size(), 28u);
    // Ten bytes are enough for the version but not for the rest of the 28-byte header. The open
    // reports only a version it can't read, so this file opens quietly and the first read simply
    // finds the end.
    std::vector<unsigned char> shortHeader(header.begin(), header.begin() + 10);
    for (const auto &bytes : {header, shortHeader}) {
        writeFile("quiet.vel", bytes);
        auto inst = create();
        std::strcpy(inst->Filename, "quiet.vel");
        openVelocityInput(inst.get());
        EXPECT_NE(inst->velocityIn, nullptr);
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, -1);
        EXPECT_TRUE(Messages::log.empty());
    }
}

TEST_F(SplashInstanceTest, EventsComeOutInFileOrderThenTheEnd) {
    writeFile("Ondara.vel", velocityBytes(kThreeEvents));
    auto inst = create();
    for (int pass = 0; pass < 2; ++pass) { // a second open starts again
        openVelocityInput(inst.get());
        for (const Event &e : kThreeEvents) {
            readVelocityEvent(inst.get());
            ASSERT_EQ(inst->eventFrame, e.frame);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(inst->eventPos[k], e.pos[k]);
                EXPECT_EQ(inst->eventVel[k], e.vel[k]);
            }
        }
        // The end is asked for three times because it must be stable: reading past the last event
        // keeps giving -1 and does not close the stream.
        for (int k = 0; k < 3; ++k) {
            readVelocityEvent(inst.get());
            EXPECT_EQ(inst->eventFrame, -1);
        }
        EXPECT_NE(inst->velocityIn, nullptr); // open until the next open
    }
    EXPECT_TRUE(Messages::log.empty());
}

TEST_F(SplashInstanceTest, RecordCutShortEndsTheStream) {
    // A record is a 4-byte frame number followed by six 8-byte values, 52 bytes in total. Cutting
    // 48 leaves the frame number alone, and cutting 50 leaves two bytes of it. In each case the
    // two whole records still come out, and the partial one counts as the end, so its frame 5 must
    // not appear.
    std::vector<unsigned char> full = velocityBytes(kThreeEvents);
    // The last record loses part of its body, or of its frame number.
    for (std::size_t cut : {std::size_t(1), std::size_t(20), std::size_t(48), std::size_t(50)}) {
        SCOPED_TRACE(cut);
        std::vector<unsigned char> bytes(full.begin(), full.end() - std::ptrdiff_t(cut));
        writeFile("cut.vel", bytes);
        auto inst = create();
        std::strcpy(inst->Filename, "cut.vel");
        openVelocityInput(inst.get());
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, 3);
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, 3);
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, -1);
        readVelocityEvent(inst.get());
        EXPECT_EQ(inst->eventFrame, -1);
    }
    EXPECT_TRUE(Messages::log.empty());
}

TEST_F(SplashInstanceTest, FileNameFillingTheWholeFieldIsReadUpTo39Characters) {
    const std::string name(39, 'a');
    writeFile(name, velocityBytes(kThreeEvents));
    auto inst = create();
    // Every byte of the field is 'a', so nothing marks the end of the name. The open can find the
    // 39-character file only if it stops at that length by itself; reading on would give a
    // different name and an error message.
    std::memset(inst->Filename, 'a', sizeof inst->Filename); // no terminator
    openVelocityInput(inst.get());
    readVelocityEvent(inst.get());
    EXPECT_EQ(inst->eventFrame, 3);
    EXPECT_TRUE(Messages::log.empty());
}
