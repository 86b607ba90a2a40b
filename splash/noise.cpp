// Seeded noise: a 15-bit LCG fills an R250 register, the register fills a
// gradient and a value table, and the samplers read only those tables and
// permTable. Every expression keeps the order and grouping that makes the
// tables and samples come out the same on every build.
#include "splash/noise.h"

#include <cmath>

#include "splash/sincos.h"

namespace {

// The double nearest to 1 / 2147483647, applied as a multiplication.
constexpr double kUnit = 4.656612875245797e-10;
constexpr double kTwoPi = 6.283185307179586;

double uniformDraw(std::uint32_t r) { return double(r & 0x7fffffffu) * kUnit; }

double signedDraw(std::uint32_t r) { return 1.0 - 2.0 * uniformDraw(r); }

// Lattice arithmetic wraps like the 32-bit sums it stands for, without the
// undefined behaviour of signed overflow at the ends of the range.
std::uint32_t wrapAdd(std::int32_t a, int b) { return std::uint32_t(a) + std::uint32_t(b); }

int hashWrapped(std::uint32_t i, std::uint32_t j, std::uint32_t k) {
    return permTable[(i + permTable[(j + permTable[k & 255u]) & 255u]) & 255u];
}

// The samplers' parts, inline: a call passes its doubles on the stack in
// the 32-bit build and returns one through the x87 stack, and the mixed
// noise took half as long again there as natively.
[[gnu::always_inline]] inline double catmullRomAt(double t, double k0, double k1, double k2, double k3) {
    if (!(t >= 0.0)) t = 0.0; // also a value that is not a number
    if (t > 1.0) t = 1.0;
    if (t == 1.0) return k2;
    const double c3 = -0.5 * k0 + 1.5 * k1 - 1.5 * k2 + 0.5 * k3;
    const double c2 = k0 - 2.5 * k1 + 2.0 * k2 - 0.5 * k3;
    const double c1 = 0.5 * k2 - 0.5 * k0;
    const double c0 = k1;
    return ((c3 * t + c2) * t + c1) * t + c0;
}

[[gnu::always_inline]] inline void latticeAt(double p, std::int32_t *cell, double *fraction) {
    // floor(p) must fit 32 signed bits. Outside that range, and for a value
    // that is not a number, the coordinate is pinned to the nearest lattice
    // point with fraction 0 so every sampler stays finite and bounded.
    if (!(p >= -2147483648.0)) {
        *cell = p < 0.0 ? INT32_MIN : 0;
        *fraction = 0.0;
        return;
    }
    if (!(p < 2147483648.0)) {
        *cell = INT32_MAX;
        *fraction = 0.0;
        return;
    }
    std::int32_t c = std::int32_t(p); // truncates toward zero
    if (p < 0.0 && double(c) != p) c -= 1;
    *cell = c;
    *fraction = p - double(c);
}

double clampUnit(double v) {
    if (!(v >= -1.0)) return -1.0; // also a value that is not a number
    if (v > 1.0) return 1.0;
    return v;
}

} // namespace

const unsigned char permTable[256] = {
    225, 155, 210, 108, 175, 199, 221, 144, 203, 116, 70,  213, 69,  158, 33,  252, 5,   82,  173, 133, 222, 139,
    174, 27,  9,   71,  90,  246, 75,  130, 91,  191, 169, 138, 2,   151, 194, 235, 81,  7,   25,  113, 228, 159,
    205, 253, 134, 142, 248, 65,  224, 217, 22,  121, 229, 63,  89,  103, 96,  104, 156, 17,  201, 129, 36,  8,
    165, 110, 237, 117, 231, 56,  132, 211, 152, 20,  181, 111, 239, 218, 170, 163, 51,  172, 157, 47,  80,  212,
    176, 250, 87,  49,  99,  242, 136, 189, 162, 115, 44,  43,  124, 94,  150, 16,  141, 247, 32,  10,  198, 223,
    255, 72,  53,  131, 84,  57,  220, 197, 58,  50,  208, 11,  241, 28,  3,   192, 62,  202, 18,  215, 153, 24,
    76,  41,  15,  179, 39,  46,  55,  6,   128, 167, 23,  188, 106, 34,  187, 140, 164, 73,  112, 182, 244, 195,
    227, 13,  35,  77,  196, 185, 26,  200, 226, 119, 31,  123, 168, 125, 249, 68,  183, 230, 177, 135, 160, 180,
    12,  1,   243, 148, 102, 166, 38,  238, 251, 37,  240, 126, 64,  74,  161, 40,  184, 149, 171, 178, 101, 66,
    29,  59,  146, 61,  254, 107, 42,  86,  154, 4,   236, 232, 120, 21,  233, 209, 45,  98,  193, 114, 78,  19,
    206, 14,  118, 127, 48,  79,  147, 85,  30,  207, 219, 54,  88,  234, 190, 122, 95,  67,  143, 109, 137, 214,
    145, 93,  92,  100, 245, 0,   216, 186, 60,  83,  105, 97,  204, 52,
};

int lcgNext(Lcg *lcg) noexcept {
    lcg->state = lcg->state * 214013u + 2531011u;
    return int((lcg->state >> 16) & 0x7fffu);
}

void seedR250(NoiseState *state) noexcept {
    // A fresh LCG per seeding: nothing drawn before can change the register.
    Lcg lcg{std::uint32_t(state->seed)};
    state->r250Index = 0;
    for (int k = 0; k < 250; ++k) state->r250Words[k] = std::uint32_t(lcgNext(&lcg));
    for (int k = 0; k < 250; ++k) {
        if (lcgNext(&lcg) > 16384) state->r250Words[k] |= 0x8000u;
    }
    for (int k = 0; k < 250; ++k) {
        std::uint32_t h = std::uint32_t(lcgNext(&lcg));
        if (lcgNext(&lcg) > 16384) h |= 0x8000u;
        state->r250Words[k] |= h << 16;
    }
}

std::uint32_t nextR250(NoiseState *state) noexcept {
    const int i = state->r250Index;
    const int j = i >= 147 ? i - 147 : i + 103;
    const std::uint32_t r = state->r250Words[i] ^ state->r250Words[j];
    state->r250Words[i] = r;
    state->r250Index = i == 249 ? 0 : i + 1;
    return r;
}

double gradientZ(std::uint32_t word) noexcept { return signedDraw(word); }

double gradientAngle(std::uint32_t word) noexcept { return uniformDraw(word) * kTwoPi; }

void initNoise(NoiseState *state, double mixWeight) noexcept {
    state->mixWeight = mixWeight;

    seedR250(state);
    for (int i = 0; i < 256; ++i) {
        const double z = gradientZ(nextR250(state));
        const double rho = std::sqrt(1.0 - z * z);
        const double theta = gradientAngle(nextR250(state));
        double s, c;
        sinCosRounded(theta, &s, &c);
        state->gradientTable[i] = NoiseVec3{rho * c, rho * s, z};
    }

    seedR250(state);
    for (int i = 0; i < 256; ++i) state->valueTable[i] = signedDraw(nextR250(state));
}

int latticeHash(std::int32_t i, std::int32_t j, std::int32_t k) noexcept {
    return hashWrapped(std::uint32_t(i), std::uint32_t(j), std::uint32_t(k));
}

void latticeCell(double p, std::int32_t *cell, double *fraction) noexcept { latticeAt(p, cell, fraction); }

namespace {

[[gnu::always_inline]] inline double gradientAt(const NoiseState *state, double x, double y, double z) {
    std::int32_t ix, iy, iz;
    double fx, fy, fz;
    latticeAt(x, &ix, &fx);
    latticeAt(y, &iy, &fy);
    latticeAt(z, &iz, &fz);

    const double sx = (3.0 - 2.0 * fx) * fx * fx;
    const double sy = (3.0 - 2.0 * fy) * fy * fy;
    const double sz = (3.0 - 2.0 * fz) * fz * fz;

    auto corner = [&](int a, int b, int e) {
        const NoiseVec3 &g = state->gradientTable[hashWrapped(wrapAdd(ix, a), wrapAdd(iy, b), wrapAdd(iz, e))];
        return (fx - a) * g.x + (fz - e) * g.z + (fy - b) * g.y;
    };
    const double d000 = corner(0, 0, 0), d100 = corner(1, 0, 0);
    const double d010 = corner(0, 1, 0), d110 = corner(1, 1, 0);
    const double d001 = corner(0, 0, 1), d101 = corner(1, 0, 1);
    const double d011 = corner(0, 1, 1), d111 = corner(1, 1, 1);

    const double x00 = d000 + (d100 - d000) * sx;
    const double x10 = d010 + (d110 - d010) * sx;
    const double y0 = x00 + (x10 - x00) * sy;
    const double x01 = d001 + (d101 - d001) * sx;
    const double x11 = d011 + (d111 - d011) * sx;
    const double y1 = x01 + (x11 - x01) * sy;
    return y0 + (y1 - y0) * sz;
}

[[gnu::always_inline]] inline double valueAt(const NoiseState *state, double x, double y, double z) {
    std::int32_t ix, iy, iz;
    double fx, fy, fz;
    latticeAt(x, &ix, &fx);
    latticeAt(y, &iy, &fy);
    latticeAt(z, &iz, &fz);

    double alongZ[4];
    for (int k = -1; k <= 2; ++k) {
        const std::uint32_t kz = wrapAdd(iz, k);
        double alongY[4];
        for (int j = -1; j <= 2; ++j) {
            const std::uint32_t jy = wrapAdd(iy, j);
            double knot[4];
            for (int i = -1; i <= 2; ++i) knot[i + 1] = state->valueTable[hashWrapped(wrapAdd(ix, i), jy, kz)];
            alongY[j + 1] = catmullRomAt(fx, knot[0], knot[1], knot[2], knot[3]);
        }
        alongZ[k + 1] = catmullRomAt(fy, alongY[0], alongY[1], alongY[2], alongY[3]);
    }
    return clampUnit(catmullRomAt(fz, alongZ[0], alongZ[1], alongZ[2], alongZ[3]));
}

} // namespace

double catmullRom4(double t, double k0, double k1, double k2, double k3) noexcept {
    return catmullRomAt(t, k0, k1, k2, k3);
}

double gradientNoise(const NoiseState *state, double x, double y, double z) noexcept {
    return gradientAt(state, x, y, z);
}

double valueNoise(const NoiseState *state, double x, double y, double z) noexcept { return valueAt(state, x, y, z); }

double mixedNoise(const NoiseState *state, double x, double y, double z) noexcept {
    const double v = valueAt(state, x, y, z);
    const double g = gradientAt(state, x, y, z);
    const double w = state->mixWeight;
    return clampUnit((g * (1.0 - w) + v * w) * 1.93);
}
