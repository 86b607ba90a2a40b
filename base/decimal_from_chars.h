// std::from_chars for a decimal double, correctly rounded on every build.
//
// libstdc++ reads a decimal of at most 19 digits whose exponent is small by
// multiplying two exact doubles. The 32-bit Windows build's libstdc++ is
// compiled for the x87 unit, which rounds that product to 64 bits and then
// to 53, one unit off for some inputs ("8310692502379995e22"). Twenty zeros
// appended to the digits change no value but take every number down the
// library's exact integer path instead.
#pragma once

#include <charconv>
#include <cstring>
#include <string>

namespace lines {

inline std::from_chars_result decimalFromChars(const char *first, const char *last, double &value) {
    // The extent of digits[.digits][e[+-]digits], as from_chars reads it.
    const char *p = first;
    int digits = 0;
    bool point = false;
    while (p < last && ((*p >= '0' && *p <= '9') || (*p == '.' && !point))) {
        if (*p == '.')
            point = true;
        else
            ++digits;
        ++p;
    }
    if (digits == 0) return std::from_chars(first, last, value, std::chars_format::general); // inf, nan, junk
    const char *mantissaEnd = p;
    if (p < last && (*p | 0x20) == 'e') {
        const char *q = p + 1;
        if (q < last && (*q == '+' || *q == '-')) ++q;
        if (q < last && *q >= '0' && *q <= '9') {
            while (q < last && *q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    static constexpr char kZeros[] = "00000000000000000000";
    char local[128];
    std::string heap;
    const std::size_t mantissa = std::size_t(mantissaEnd - first), exponent = std::size_t(p - mantissaEnd);
    const std::size_t size = mantissa + (point ? 0 : 1) + (sizeof kZeros - 1) + exponent;
    char *text = local;
    if (size > sizeof local) {
        heap.resize(size);
        text = heap.data();
    }
    char *w = text;
    std::memcpy(w, first, mantissa), w += mantissa;
    if (!point) *w++ = '.';
    std::memcpy(w, kZeros, sizeof kZeros - 1), w += sizeof kZeros - 1;
    std::memcpy(w, mantissaEnd, exponent), w += exponent;
    std::from_chars_result r = std::from_chars(text, w, value, std::chars_format::general);
    r.ptr = r.ptr == w ? p : first; // all of it was read, or nothing
    return r;
}

} // namespace lines
