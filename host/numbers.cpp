#include "host/numbers.h"

#include <charconv>
#include <cmath>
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

} // namespace

void appendGeneral(std::string &out, double v, int digits) {
    // C libraries disagree on a NaN's sign (glibc writes it, mingw-w64 does
    // not); the module's settings lines spell every NaN "nan", and so do we.
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
    out.append(text, r.ptr);
}

std::string formatGeneral(double v, int digits) {
    std::string s;
    appendGeneral(s, v, digits);
    return s;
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
