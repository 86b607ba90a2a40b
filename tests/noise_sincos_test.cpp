// The sine and cosine of the noise gradient table are the correctly rounded
// ones, on every build: each value is checked against the same function
// computed here in binary128 (__float128: compiler arithmetic only, pi from
// Machin's formula and the Taylor series written out below), which is
// independent of the routine's double-double code and constants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "splash/noise.h"
#include "splash/sincos.h"

namespace {

using Quad = __float128;

// atan(1/n) for an integer n >= 5, by its alternating series.
Quad atanInverse(int n) {
    const Quad x = Quad(1) / n, x2 = x * x;
    Quad term = x, sum = 0;
    for (int k = 0; k < 60; ++k) {
        sum += (k % 2 ? -term : term) / (2 * k + 1);
        term *= x2;
    }
    return sum;
}

// pi/2 as the sum of four doubles (to 2^-216); the first two add up exactly
// in binary128. TheReferenceIsSound checks them against Machin's formula.
const Quad kHalfPiHi = Quad(0x1.921fb54442d18p+0) + Quad(0x1.1a62633145c07p-54);
const Quad kHalfPiLo = Quad(-0x1.f1976b7ed8fbcp-110) + Quad(0x1.4cf98e804177dp-164);

// sin or cos of a double angle in binary128, to a few units of 2^-112 of the
// result: theta - k * kHalfPiHi is exact, so even where the result is tiny
// (near a multiple of pi/2) only kHalfPiLo's product rounds, and 40 terms of
// the two series take |r| <= pi/4 to 2^-130.
Quad quadSinCos(double theta, bool wantSine) {
    const Quad t = theta;
    const long long k = (long long)(t / kHalfPiHi + (t < 0 ? Quad(-0.5) : Quad(0.5)));
    const Quad r = (t - Quad(k) * kHalfPiHi) - Quad(k) * kHalfPiLo;
    Quad sinR = 0, cosR = 0, term = 1; // term = r^n / n!
    for (int n = 0; n < 40; ++n) {
        const Quad signedTerm = (n / 2) % 2 ? -term : term;
        if (n % 2)
            sinR += signedTerm;
        else
            cosR += signedTerm;
        term = term * r / (n + 1);
    }
    const int q = int(k & 3);
    const Quad s[4] = {sinR, cosR, -sinR, -cosR};
    const Quad c[4] = {cosR, -sinR, -cosR, sinR};
    return wantSine ? s[q] : c[q];
}

// True when `d` is the double nearest to `exact` even allowing for an error
// of `margin` in `exact`: it lies strictly between d's two rounding midpoints
// with room to spare (2^-104 of the value, many times the reference's error).
::testing::AssertionResult roundsTo(double d, Quad exact, const char *what, double theta) {
    const Quad margin = (exact < 0 ? -exact : exact) * Quad(0x1p-104);
    const Quad below = (Quad(d) + Quad(std::nextafter(d, -INFINITY))) / 2;
    const Quad above = (Quad(d) + Quad(std::nextafter(d, INFINITY))) / 2;
    if (exact - margin > below && exact + margin < above) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << "(" << std::hexfloat << theta << ") = " << d << ", binary128 gives "
                                         << double(exact) << " (off by " << std::defaultfloat
                                         << double((exact - Quad(d)) / (above - below))
                                         << " of a unit in the last place)";
}

void expectCorrectlyRounded(double theta) {
    double s = 2, c = 2;
    sinCosRounded(theta, &s, &c);
    EXPECT_TRUE(roundsTo(s, quadSinCos(theta, true), "sin", theta));
    EXPECT_TRUE(roundsTo(c, quadSinCos(theta, false), "cos", theta));
}

} // namespace

TEST(NoiseSinCos, TheReferenceIsSound) {
    const Quad machinPi = 16 * atanInverse(5) - 4 * atanInverse(239);
    const Quad off = (machinPi - 2 * kHalfPiHi) - 2 * kHalfPiLo;
    EXPECT_LT(double(off < 0 ? -off : off), 0x1p-109);
    EXPECT_EQ(double(quadSinCos(0.5, true)), 0x1.eaee8744b05fp-2);                    // sin 0.5
    EXPECT_EQ(double(quadSinCos(1.0, false)), 0x1.14a280fb5068cp-1);                  // cos 1
    EXPECT_EQ(double(quadSinCos(0x1.921fb54442d18p+1, true)), 0x1.1a62633145c07p-53); // sin(double pi)
}

TEST(NoiseSinCos, GradientTablesOfSeveralSeeds) {
    for (const std::int32_t seed : {4518, 1, 77, 4519, 32767}) {
        auto state = std::make_unique<NoiseState>();
        state->seed = seed;
        initNoise(state.get(), 0.3);
        auto draws = std::make_unique<NoiseState>();
        draws->seed = seed;
        seedR250(draws.get());
        for (int i = 0; i < 256; ++i) {
            const double z = gradientZ(nextR250(draws.get()));
            const double theta = gradientAngle(nextR250(draws.get()));
            ASSERT_TRUE(theta >= 0 && theta < 2 * 3.141592653589793) << theta;
            double s, c;
            sinCosRounded(theta, &s, &c);
            const double rho = std::sqrt(1.0 - z * z);
            const NoiseVec3 g = state->gradientTable[i];
            EXPECT_EQ(g.x, rho * c) << "seed " << seed << " entry " << i;
            EXPECT_EQ(g.y, rho * s) << "seed " << seed << " entry " << i;
            EXPECT_EQ(g.z, z) << "seed " << seed << " entry " << i;
            expectCorrectlyRounded(theta);
        }
    }
}

TEST(NoiseSinCos, EdgesOfTheQuadrantsAndRandomAngles) {
    const double halfPi = 0x1.921fb54442d18p+0;
    const double edges[] = {0.0,
                            0x1p-60,
                            0x1p-27,
                            0.5,
                            std::nextafter(halfPi / 2, 0.0),
                            halfPi / 2,
                            std::nextafter(halfPi / 2, 4.0),
                            halfPi,
                            std::nextafter(halfPi, 0.0),
                            2 * halfPi,
                            std::nextafter(2 * halfPi, 4.0),
                            3 * halfPi,
                            4 * halfPi - 0x1p-50,
                            std::nextafter(4 * halfPi, 0.0),
                            4 * halfPi};
    for (double theta : edges) expectCorrectlyRounded(theta);
    std::mt19937_64 random(4518);
    std::uniform_real_distribution<double> angle(0.0, 4 * halfPi);
    for (int k = 0; k < 20000; ++k) expectCorrectlyRounded(angle(random));
}

TEST(NoiseSinCos, AnAngleWhereLibrariesRoundTheOtherWay) {
    // Entry 90 of the seed-4518 table: glibc's sin gives ...816 here, the
    // 32-bit Windows runtime ...815, which is the nearest.
    double s, c;
    sinCosRounded(0x1.b491aaf6e240dp+1, &s, &c);
    EXPECT_EQ(s, -0x1.103f563ae1815p-2);
    EXPECT_EQ(c, -0x1.ed92b22a18108p-1);
}
