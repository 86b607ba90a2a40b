// The noise generator: the random sequence, the tables it fills, the lattice
// rule and the samplers' values and ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "splash/noise.h"

namespace {

// The seed has to be stored before initNoise runs, because the tables are filled from it. The
// state lives on the heap and the caller owns it.
std::unique_ptr<NoiseState> seeded(std::int32_t seed) {
    auto s = std::make_unique<NoiseState>();
    s->seed = seed;
    initNoise(s.get(), 0.3);
    return s;
}

// Compares bit for bit, so even 0.0 and -0.0 would differ. Only the two tables count: the random
// register and its index may differ between states that are considered equal here.
bool sameTables(const NoiseState &a, const NoiseState &b) {
    return std::memcmp(a.gradientTable, b.gradientTable, sizeof a.gradientTable) == 0 &&
           std::memcmp(a.valueTable, b.valueTable, sizeof a.valueTable) == 0;
}

} // namespace

TEST(NoiseRandom, LcgFromSeedOne) {
    Lcg lcg{1};
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int want : expected) EXPECT_EQ(lcgNext(&lcg), want);
}

// Seeding leaves the index at 0 and each draw moves it on by one, so three words leave it at 3.
TEST(NoiseRandom, FirstR250WordsAfterSeeding4518) {
    NoiseState s{};
    s.seed = 4518;
    seedR250(&s);
    EXPECT_EQ(s.r250Index, 0);
    EXPECT_EQ(nextR250(&s), 970929145u);
    EXPECT_EQ(nextR250(&s), 2578169457u);
    EXPECT_EQ(nextR250(&s), 3463415513u);
    EXPECT_EQ(s.r250Index, 3);
}

TEST(NoiseRandom, IndexWrapsAfter250Words) {
    NoiseState s{};
    s.seed = 4518;
    seedR250(&s);
    // 249 draws stop on the last slot, index 249; the 250th draw must bring the index back to 0
    // rather than to 250.
    for (int k = 0; k < 249; ++k) nextR250(&s);
    EXPECT_EQ(s.r250Index, 249);
    nextR250(&s);
    EXPECT_EQ(s.r250Index, 0);
}

// A gradient entry takes two words, the first for z, while a value entry takes one. Value 2 * i
// and the z of gradient i therefore come from the same word: value 6 matches gradient 3. The 256
// values reach only the first 128 gradients.
TEST(NoiseTables, KnownValuesForSeed4518) {
    auto s = seeded(4518);
    EXPECT_EQ(s->mixWeight, 0.3);
    EXPECT_EQ(s->valueTable[0], 0.09575176848832134);
    EXPECT_EQ(s->gradientTable[0].z, 0.09575176848832134);
    EXPECT_EQ(s->valueTable[1], 0.5988925833249896);
    // The value table restarts the sequence the gradient table drew from.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(s->valueTable[2 * i], s->gradientTable[i].z) << i;
}

TEST(NoiseTables, GradientsAreUnitAndValuesInRange) {
    auto s = seeded(4518);
    for (int i = 0; i < 256; ++i) {
        const NoiseVec3 g = s->gradientTable[i];
        EXPECT_NEAR(std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z), 1.0, 1e-12) << i;
        EXPECT_GE(s->valueTable[i], -1.0) << i;
        EXPECT_LE(s->valueTable[i], 1.0) << i;
    }
}

TEST(NoiseTables, SameSeedSameTablesWhateverCameBefore) {
    auto a = seeded(4518);
    // A second state whose register and tables have been used for another seed.
    auto b = seeded(77);
    // 1000 draws are four whole turns of the 250-word register, so the index ends where it began
    // but the words have changed. Seeding again must replace all of them for the tables to match.
    for (int k = 0; k < 1000; ++k) nextR250(b.get());
    b->seed = 4518;
    initNoise(b.get(), 0.3);
    EXPECT_TRUE(sameTables(*a, *b));

    // Re-initialising leaves the tables bit for bit as they were.
    auto before = std::make_unique<NoiseState>(*a);
    initNoise(a.get(), 0.3);
    EXPECT_TRUE(sameTables(*a, *before));

    // A neighbouring seed must give other tables, which also shows that sameTables can report a
    // difference.
    auto other = seeded(4519);
    EXPECT_FALSE(sameTables(*a, *other));
}

// The cell is the floor of the coordinate, not its truncation, and the fraction is what remains
// above it: -0.25 gives cell -1 and 0.75. At -2147483647.5 the floor is exactly the lowest 32-bit
// value, so it still fits.
TEST(NoiseLattice, CellAndFraction) {
    struct Case {
        double p;
        std::int32_t cell;
        double fraction;
    };
    const Case cases[] = {
        {0.0, 0, 0.0},
        {2.5, 2, 0.5},
        {-0.25, -1, 0.75},
        {-3.0, -3, 0.0},
        {-1e-20, -1, 1.0}, // tiny negative: fraction rounds to exactly 1
        {-0.0, 0, 0.0},
        {2147483647.5, 2147483647, 0.5},
        {-2147483647.5, -2147483648, 0.5},
        {-2147483648.0, -2147483648, 0.0},
    };
    for (const Case &c : cases) {
        // Neither start value is an expected result, so an output that latticeCell leaves
        // unwritten fails the test.
        std::int32_t cell = 12345;
        double f = -1.0;
        latticeCell(c.p, &cell, &f);
        EXPECT_EQ(cell, c.cell) << c.p;
        EXPECT_EQ(f, c.fraction) << c.p;
    }
}

// Converting an out-of-range double to an integer is undefined in C++, so such coordinates go to
// the nearest 32-bit limit and NaN goes to cell 0, all with fraction 0. -2147483648.5 belongs here
// because its floor is one below the minimum.
TEST(NoiseLattice, CoordinatesBeyond32BitsArePinned) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double p;
        std::int32_t cell;
    };
    const Case cases[] = {
        {2147483648.0, INT32_MAX}, {1e300, INT32_MAX}, {inf, INT32_MAX}, {-2147483648.5, INT32_MIN},
        {-1e300, INT32_MIN},       {-inf, INT32_MIN},  {nan, 0},
    };
    auto s = seeded(4518);
    for (const Case &c : cases) {
        std::int32_t cell = 12345;
        double f = -1.0;
        latticeCell(c.p, &cell, &f);
        EXPECT_EQ(cell, c.cell) << c.p;
        EXPECT_EQ(f, 0.0) << c.p;
        // The samplers stay finite there, and the wrap of cell + 1 is defined.
        EXPECT_TRUE(std::isfinite(gradientNoise(s.get(), c.p, 0.5, 0.5))) << c.p;
        const double v = valueNoise(s.get(), c.p, c.p, c.p);
        // A NaN result would fail these two checks as well, since every ordered comparison with
        // NaN is false.
        EXPECT_GE(v, -1.0);
        EXPECT_LE(v, 1.0);
    }
}

// Only the low eight bits of each coordinate count, in two's complement: -1 becomes 255, 300
// becomes 44, -250 becomes 6, INT32_MIN becomes 0 and INT32_MAX becomes 255.
TEST(NoiseLattice, HashMasksNegativeCoordinates) {
    EXPECT_EQ(latticeHash(0, 0, 0), permTable[permTable[permTable[0]]]);
    EXPECT_EQ(latticeHash(-1, -1, -1), latticeHash(255, 255, 255));
    EXPECT_EQ(latticeHash(INT32_MIN, 3, INT32_MAX), latticeHash(0, 3, 255));
    EXPECT_EQ(latticeHash(7, 300, -250), latticeHash(7, 44, 6));
}

// With all fractions at zero the gradient part vanishes and the value part is the table entry
// itself, so the mixed result depends on that entry alone.
TEST(NoiseSamplers, AtALatticePoint) {
    auto s = seeded(4518);
    const std::int32_t points[][3] = {{0, 0, 0}, {3, -7, 12}, {-200, 55, -1}, {1000, 2, 9}};
    for (const auto &p : points) {
        const double x = p[0], y = p[1], z = p[2];
        const double lattice = s->valueTable[latticeHash(p[0], p[1], p[2])];
        EXPECT_EQ(gradientNoise(s.get(), x, y, z), 0.0);
        EXPECT_EQ(valueNoise(s.get(), x, y, z), lattice);
        EXPECT_NEAR(mixedNoise(s.get(), x, y, z), lattice * 0.579, 1e-15);
    }
}

TEST(NoiseSamplers, Period256AlongEachAxis) {
    auto s = seeded(4518);
    const double p[][3] = {{0.3, 0.7, 0.1}, {-5.25, 17.5, 3.125}, {100.9, -0.45, 60.01}};
    for (const auto &q : p) {
        for (int axis = 0; axis < 3; ++axis) {
            double r[3] = {q[0], q[1], q[2]};
            // Moving by 256 gives a cell with the same low eight bits and so the same hash. The
            // sum can round away low bits of the fraction, hence a tolerance instead of equality.
            r[axis] += 256.0;
            EXPECT_NEAR(mixedNoise(s.get(), q[0], q[1], q[2]), mixedNoise(s.get(), r[0], r[1], r[2]), 1e-9);
            EXPECT_NEAR(valueNoise(s.get(), q[0], q[1], q[2]), valueNoise(s.get(), r[0], r[1], r[2]), 1e-9);
            EXPECT_NEAR(gradientNoise(s.get(), q[0], q[1], q[2]), gradientNoise(s.get(), r[0], r[1], r[2]), 1e-9);
        }
    }
}

TEST(NoiseSamplers, TinyNegativeXTakesTheNextKnotExactly) {
    // Cell -1 with fraction 1: each cubic along X returns its third knot, the
    // lattice value of cell 0, exactly as at x = 0.
    auto s = seeded(4518);
    const double yz[][2] = {{0.0, 0.0}, {0.37, 0.81}, {-4.5, 9.25}};
    for (const auto &q : yz) EXPECT_EQ(valueNoise(s.get(), -1e-20, q[0], q[1]), valueNoise(s.get(), 0.0, q[0], q[1]));
}

// The curve runs from the second knot at 0 to the third at 1, and parameters outside that range
// take the nearer end; NaN counts as 0. For knots -1, 1, 1, -1 the midpoint is (1 + 9 + 9 + 1) /
// 16 = 1.25, above every knot.
TEST(NoiseSamplers, CatmullRomClampsItsParameter) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(catmullRom4(0.0, 1, 2, 3, 4), 2.0);
    EXPECT_EQ(catmullRom4(1.0, 1, 2, 3, 4), 3.0);
    EXPECT_EQ(catmullRom4(-0.5, 1, 2, 3, 4), 2.0);
    EXPECT_EQ(catmullRom4(7.0, 1, 2, 3, 4), 3.0);
    EXPECT_EQ(catmullRom4(nan, 1, 2, 3, 4), 2.0);
    EXPECT_EQ(catmullRom4(0.5, 0, 0, 0, 0), 0.0);
    EXPECT_EQ(catmullRom4(0.5, 1, 2, 3, 4), 2.5); // straight knots give a straight line
    // It overshoots its knots, which is why the samplers clamp.
    EXPECT_GT(catmullRom4(0.5, -1, 1, 1, -1), 1.0);
}

TEST(NoiseSamplers, MixedAndValueNoiseStayInRange) {
    auto s = seeded(4518);
    // The engine's sequence is fixed by the standard but the distribution's is not, so the
    // coordinates can differ between standard libraries. The checks are therefore bounds, not
    // exact values.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> coord(-3000.0, 3000.0);
    double lo = 0.0, hi = 0.0;
    for (int n = 0; n < 200000; ++n) {
        const double x = coord(rng), y = coord(rng), z = coord(rng);
        const double m = mixedNoise(s.get(), x, y, z);
        const double v = valueNoise(s.get(), x, y, z);
        ASSERT_GE(m, -1.0);
        ASSERT_LE(m, 1.0);
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 1.0);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    // The samples do spread over the range rather than sit near zero.
    EXPECT_LT(lo, -0.5);
    EXPECT_GT(hi, 0.5);
}

// The comparison covers the whole state, including the random register and its index, so a sampler
// that drew a random word would fail here.
TEST(NoiseSamplers, SamplingChangesNothing) {
    auto s = seeded(4518);
    auto before = std::make_unique<NoiseState>(*s);
    mixedNoise(s.get(), 1.5, 2.5, 3.5);
    gradientNoise(s.get(), -1.5, 2.5, 3.5);
    valueNoise(s.get(), 1.5, -2.5, 3.5);
    EXPECT_EQ(std::memcmp(s.get(), before.get(), sizeof(NoiseState)), 0);
}
