// Seeded, deterministic 3-D noise. initNoise fills two tables from an R250
// shift register (seeded by a 15-bit LCG); sampling reads only those tables
// and the constant permutation, so the same point always gives the same value.
#pragma once

#include <cstdint>

struct NoiseVec3 {
    double x, y, z;
};

struct NoiseState {
    std::uint32_t r250Words[250];
    std::int32_t r250Index;
    std::int32_t seed;            // set by the owner before initNoise
    double mixWeight;             // share of value noise in mixedNoise
    NoiseVec3 gradientTable[256]; // unit vectors
    double valueTable[256];       // in [-1, 1]
};

extern const unsigned char permTable[256];

void initNoise(NoiseState *state, double mixWeight) noexcept;
double mixedNoise(const NoiseState *state, double x, double y, double z) noexcept;
double gradientNoise(const NoiseState *state, double x, double y, double z) noexcept;
double valueNoise(const NoiseState *state, double x, double y, double z) noexcept;

// Steps of the above, exposed for tests.
struct Lcg {
    std::uint32_t state;
};
int lcgNext(Lcg *lcg) noexcept;
void seedR250(NoiseState *state) noexcept;
std::uint32_t nextR250(NoiseState *state) noexcept;
// The two draws of one gradient: its z, and its angle in [0, 2 pi) around
// the z axis, whose sine and cosine (sinCosRounded) give x and y.
double gradientZ(std::uint32_t word) noexcept;
double gradientAngle(std::uint32_t word) noexcept;
int latticeHash(std::int32_t i, std::int32_t j, std::int32_t k) noexcept;
double catmullRom4(double t, double k0, double k1, double k2, double k3) noexcept;
// floor(p) as a 32-bit lattice coordinate and the fraction p - floor(p).
void latticeCell(double p, std::int32_t *cell, double *fraction) noexcept;
