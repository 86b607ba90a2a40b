// Double-double arithmetic (a value as an unevaluated sum hi + lo, about 106
// bits): the angle is reduced by a multiple of pi/2 held to about 195 bits,
// the Taylor series of sin and cos run to 2^-110 of the result, and only the
// last step rounds to a double. The error before that step is far below the
// distance of any of the table's values to a rounding boundary
// (tests/noise_sincos_test.cpp proves it for the tables of several seeds).
// No fused multiply-add: products are split the way Dekker does it.
#include "splash/sincos.h"

namespace {

struct DD {
    double hi, lo;
};

DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD quickTwoSum(double a, double b) { // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

DD split(double a) {
    const double t = 134217729.0 * a; // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

DD twoProd(double a, double b) {
    const double p = a * b;
    const DD x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

DD add(DD x, DD y) {
    DD s = twoSum(x.hi, y.hi);
    const DD t = twoSum(x.lo, y.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

DD mul(DD x, DD y) {
    DD p = twoProd(x.hi, y.hi);
    p.lo += x.hi * y.lo + x.lo * y.hi;
    return quickTwoSum(p.hi, p.lo);
}

DD div(DD x, double d) {
    const double q1 = x.hi / d;
    const DD p = twoProd(q1, d);
    DD r = twoSum(x.hi, -p.hi);
    r.lo -= p.lo;
    r.lo += x.lo;
    const double q2 = (r.hi + r.lo) / d;
    return quickTwoSum(q1, q2);
}

DD neg(DD x) { return {-x.hi, -x.lo}; }

// pi/2 = kPio2[0] + kPio2[1] + kPio2[2] + kPio2[3] to about 2^-195; the first
// part has 33 bits, so a small multiple of it is exact.
constexpr double kPio2[4] = {0x1.921fb544p+0, 0x1.0b4611a626331p-34, 0x1.1701b839a2520p-88, 0x1.27044533e63a0p-142};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// Sixteen terms of each series reach x^30/30! < 2^-110 for |x| <= pi/4.
constexpr int kTerms = 16;

} // namespace

void sinCosRounded(double theta, double *sine, double *cosine) noexcept {
    // The nearest quadrant; a k one off at a quadrant's edge leaves |r| just
    // above pi/4, which the series still covers.
    const double kd = double(static_cast<long long>(theta * kTwoOverPi + (theta < 0 ? -0.5 : 0.5)));
    DD r = twoSum(theta, -(kd * kPio2[0]));
    for (int i = 1; i < 4; ++i) r = add(r, neg(twoProd(kd, kPio2[i])));

    // 1/(2k+1)! and 1/(2k)!, built by exact-as-possible division.
    DD sinC[kTerms], cosC[kTerms];
    sinC[0] = {1.0, 0.0};
    cosC[0] = {1.0, 0.0};
    for (int k = 1; k < kTerms; ++k) {
        cosC[k] = div(sinC[k - 1], double(2 * k));
        sinC[k] = div(cosC[k], double(2 * k + 1));
    }
    for (int k = 1; k < kTerms; k += 2) {
        sinC[k] = neg(sinC[k]);
        cosC[k] = neg(cosC[k]);
    }
    const DD r2 = mul(r, r);
    DD s = sinC[kTerms - 1], c = cosC[kTerms - 1];
    for (int k = kTerms - 2; k >= 0; --k) {
        s = add(mul(s, r2), sinC[k]);
        c = add(mul(c, r2), cosC[k]);
    }
    s = mul(s, r);

    const double sr = s.hi + s.lo, cr = c.hi + c.lo; // the one rounding
    switch (static_cast<long long>(kd) & 3) {
    case 0:
        *sine = sr;
        *cosine = cr;
        break;
    case 1:
        *sine = cr;
        *cosine = -sr;
        break;
    case 2:
        *sine = -sr;
        *cosine = -cr;
        break;
    default:
        *sine = -cr;
        *cosine = sr;
        break;
    }
}
