#include "host/numbers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/decimal_from_chars.h"

namespace host {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        d = (c | 0x20) - 'a' + 10;
    return d;
}

// Whether the number in [p, end) (no sign, no "0x"), which does not fit a
// double, is too large rather than too small: its leading digit's place
// plus its exponent is positive.
bool tooLarge(const char *p, const char *end, int base) {
    long long place = 0; // of the leading non-zero digit, counted in digits
    bool seen = false, point = false;
    long long digitsBeforePoint = 0, zerosAfterPoint = 0;
    for (; p < end; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        const int d = digitValue(*p, base);
        if (d < 0) break;
        if (!point) {
            if (d != 0 || seen) ++digitsBeforePoint, seen = true;
        } else if (!seen) {
            if (d == 0)
                ++zerosAfterPoint;
            else
                seen = true;
        }
    }
    if (!seen) return false;
    place = digitsBeforePoint > 0 ? digitsBeforePoint - 1 : -(zerosAfterPoint + 1);
    long long exponent = 0;
    if (p < end && (*p | 0x20) == (base == 16 ? 'p' : 'e')) {
        ++p;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        for (; p < end && *p >= '0' && *p <= '9'; ++p)
            if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // A hexadecimal digit is four binary places; the exponent counts those.
    return (base == 16 ? place * 4 : place) + exponent > 0;
}

// "%.17g", the OBJ writer's format, without libstdc++'s general exact path
// (ryu's, with 128-bit products that the 32-bit build does in pieces), for
// every finite value below 2^53: the 17 digits are |v| * 10^q = m * 5^q *
// 2^(q - s) for q = 16 - floor(log10 |v|), rounded half to even. 5^q is
// exact in 128 bits up to q = 55 and cut to its top 128 bits beyond, which
// leaves the product short by less than m < 2^53: where that could change
// the rounding, and for 2^53 on, to_chars decides.
struct Wide {
    std::uint64_t hi, lo;
};

// a * b in full; from 32-bit halves where there is no 128-bit integer (the
// 32-bit build).
constexpr Wide mulWide(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 U128;
    const U128 x = U128(a) * b;
    return {std::uint64_t(x >> 64), std::uint64_t(x)};
#else
    const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32), (mid << 32) | (p00 & 0xffffffffu)};
#endif
}

// 5^q for q = 0 .. 340 (the smallest double needs 10^340) as top * 2^drop,
// top 128 bits; exact where drop is 0.
constexpr int kMaxPow5 = 340;
struct Pow5Table {
    Wide top[kMaxPow5 + 1];
    int drop[kMaxPow5 + 1];
    constexpr Pow5Table() : top{}, drop{} {
        constexpr int kLimbs = 26; // 5^340 < 2^790
        std::uint32_t n[kLimbs] = {1};
        for (int q = 0; q <= kMaxPow5; ++q) {
            int bits = 0;
            for (int i = kLimbs - 1; i >= 0 && bits == 0; --i) bits = n[i] ? 32 * i + int(std::bit_width(n[i])) : 0;
            const int d = bits > 128 ? bits - 128 : 0;
            drop[q] = d;
            std::uint64_t w[2] = {0, 0};
            for (int j = 0; j < 128; ++j)
                if (n[(d + j) / 32] >> ((d + j) % 32) & 1) w[j / 64] |= std::uint64_t(1) << (j % 64);
            top[q] = {w[1], w[0]};
            std::uint64_t carry = 0;
            for (std::uint32_t &limb : n) {
                const std::uint64_t x = std::uint64_t(limb) * 5 + carry;
                limb = std::uint32_t(x);
                carry = x >> 32;
            }
        }
    }
};
constexpr Pow5Table kPow5;

constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

constexpr std::uint64_t k1e16 = 10000000000000000u, k1e17 = 100000000000000000u;

// A product of m and a Wide: three 64-bit limbs, x[0] the lowest.
struct Limbs3 {
    std::uint64_t x[3];
};

// x >> r for 0 < r < 192, where that fits 64 bits.
inline std::uint64_t shiftedOut(const Limbs3 &v, int r) {
    const int w = r / 64, b = r % 64;
    std::uint64_t n = v.x[w] >> b;
    if (b && w < 2) n |= v.x[w + 1] << (64 - b);
    return n;
}

// x mod 2^r against half = 2^(r - 1), 0 < r < 192: 1 above half, -1 below
// half - slack, 0 from there to half itself.
inline int againstHalf(const Limbs3 &v, int r, std::uint64_t slack) {
    if (r < 64) {
        const std::uint64_t rest = v.x[0] & ((std::uint64_t(1) << r) - 1), half = std::uint64_t(1) << (r - 1);
        return rest > half ? 1 : half - rest <= slack ? 0 : -1;
    }
    std::uint64_t rest[3] = {0, 0, 0}, half[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (r >= 64 * i + 64)
            rest[i] = v.x[i];
        else if (r > 64 * i)
            rest[i] = v.x[i] & ((std::uint64_t(1) << (r - 64 * i)) - 1);
    }
    half[(r - 1) / 64] = std::uint64_t(1) << ((r - 1) % 64);
    int cmp = 0;
    for (int i = 2; i >= 0 && cmp == 0; --i)
        if (rest[i] != half[i]) cmp = rest[i] > half[i] ? 1 : -1;
    if (cmp >= 0) return cmp;
    std::uint64_t gap[3], borrow = 0; // half - rest
    for (int i = 0; i < 3; ++i) {
        gap[i] = half[i] - rest[i] - borrow;
        borrow = half[i] < rest[i] || half[i] - rest[i] < borrow ? 1 : 0;
    }
    return gap[2] == 0 && gap[1] == 0 && gap[0] <= slack ? 0 : -1;
}

bool general17(char *&out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char *p = out;
    if (bits >> 63) *p++ = '-';
    if ((bits << 1) == 0) {
        *p++ = '0';
        out = p;
        return true;
    }
    const int biased = int((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & 0xfffffffffffffu;
    int s, e2; // |v| = m / 2^s, 2^e2 <= |v| < 2^(e2 + 1)
    if (biased == 0) {
        s = 1074;
        e2 = int(std::bit_width(m)) - 1 - 1074;
    } else {
        m |= std::uint64_t(1) << 52;
        e2 = biased - 1023;
        s = 52 - e2;
    }
    if (e2 > 52) return false;
    // floor(log10 |v|) is e10 or e10 + 1.
    int e10 = (e2 * 78913) >> 18;
    std::uint64_t n = 0;
    Limbs3 x{};
    int r = 0;
    bool exact = true;
    for (int tries = 0; tries < 2; ++tries) {
        const int q = 16 - e10; // 0 .. 340
        const Wide &t = kPow5.top[q];
        const Wide a = mulWide(m, t.lo), b = t.hi ? mulWide(m, t.hi) : Wide{0, 0};
        x.x[0] = a.lo;
        x.x[1] = a.hi + b.lo;
        x.x[2] = b.hi + (x.x[1] < a.hi ? 1 : 0);
        exact = kPow5.drop[q] == 0;
        // |v| * 10^q = x * 2^-r
        r = s - q - kPow5.drop[q];
        if (r <= 0) { // an integer below 10^18, so x is one limb
            n = x.x[0] << -r;
            r = 0;
        } else {
            n = shiftedOut(x, r);
        }
        if (n < k1e17) break;
        ++e10;
    }
    if (r > 0) {
        const int side = againstHalf(x, r, exact ? 0 : std::uint64_t(1) << 53);
        if (side == 0 && !exact) return false;
        if (side > 0 || (side == 0 && (n & 1))) ++n;
    }
    // The gap between doubles is wider than half a unit of the 17th digit,
    // so no rounding carries into an 18th.
    if (n < k1e16 || n >= k1e17) return false;
    // Four digits at a time, each pair from its own division: short chains.
    // d has room for the fixed-size copies below.
    char d[32] = {};
    const auto four = [](char *at, std::uint32_t x) {
        std::memcpy(at, kPairs + 2 * (x / 100), 2);
        std::memcpy(at + 2, kPairs + 2 * (x % 100), 2);
    };
    const std::uint32_t hi = std::uint32_t(n / 100000000u), lo = std::uint32_t(n % 100000000u);
    d[0] = char('0' + hi / 100000000u);
    four(d + 1, hi / 10000 % 10000);
    four(d + 5, hi % 10000);
    four(d + 9, lo / 10000);
    four(d + 13, lo % 10000);
    int last = 16; // the last digit %g keeps
    while (d[last] == '0') --last;
    // Copies of a fixed size, beyond what is kept where the room allows.
    if (e10 >= 0) {
        std::memcpy(p, d, 17);
        p += e10 + 1;
        if (last > e10) {
            *p++ = '.';
            std::memcpy(p, d + e10 + 1, 16);
            p += last - e10;
        }
    } else if (e10 >= -4) {
        std::memcpy(p, "0.000000", 8);
        p += 1 - e10;
        std::memcpy(p, d, 17);
        p += last + 1;
    } else { // d.ddde-XX
        *p++ = d[0];
        if (last > 0) {
            *p++ = '.';
            std::memcpy(p, d + 1, 16);
            p += last;
        }
        *p++ = 'e';
        *p++ = '-';
        if (-e10 >= 100) *p++ = char('0' + -e10 / 100);
        *p++ = char('0' + -e10 / 10 % 10);
        *p++ = char('0' + -e10 % 10);
    }
    out = p;
    return true;
}

// formatGeneral's text in [at, end), which has room for it.
char *writeGeneralIn(char *at, char *end, double v, int digits) {
    // C libraries disagree on a NaN's sign (glibc writes it, mingw-w64 does
    // not); the module's settings lines spell every NaN "nan", and so do we.
    if (std::isnan(v)) {
        std::memcpy(at, "nan", 3);
        return at + 3;
    }
    char *p = at;
    if (digits == 17 && general17(p, v)) return p;
    return std::to_chars(at, end, v, std::chars_format::general, digits).ptr;
}

} // namespace

// At most a sign, 17 digits, a point and "e-308" for 1 to 17 digits.
char *writeGeneral(char *at, double v, int digits) { return writeGeneralIn(at, at + kGeneralChars, v, digits); }

std::string formatGeneral(double v, int digits) {
    char text[400];
    return std::string(text, writeGeneralIn(text, text + sizeof text, v, digits));
}

std::string formatFixed(double v, int digits) {
    if (std::isnan(v)) return "nan";
    // The largest double has 309 digits before the point.
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string();
}

const char *parseDouble(const char *text, double &out) {
    const char *p = text;
    while (isSpace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (*p == '+' || *p == '-') return text; // from_chars would take a second sign
    const char *end = p + std::strlen(p);

    double v = 0.0;
    int base = 10;
    std::from_chars_result r{p, std::errc::invalid_argument};
    const char *digits = p;
    if (p[0] == '0' && (p[1] | 0x20) == 'x') {
        r = std::from_chars(p + 2, end, v, std::chars_format::hex);
        digits = p + 2;
        base = 16;
    }
    if (r.ec == std::errc::invalid_argument) { // also "0x" with no digit after it: that is "0"
        r = lines::decimalFromChars(p, end, v);
        digits = p;
        base = 10;
    }
    if (r.ec == std::errc::invalid_argument) return text;
    if (r.ec == std::errc::result_out_of_range)
        v = tooLarge(digits, r.ptr, base) ? std::numeric_limits<double>::infinity() : 0.0;
    out = negative ? -v : v;
    return r.ptr;
}

bool parseWholeDouble(const std::string &text, double &out) {
    const char *b = text.c_str();
    double v = 0.0;
    const char *e = parseDouble(b, v);
    if (e == b) return false;
    while (*e == ' ' || *e == '\t') ++e;
    if (e != b + text.size()) return false; // junk, or a NUL inside the text
    out = v;
    return true;
}

} // namespace host
