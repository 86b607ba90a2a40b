/*
 * Turns keys and values into "KEY value" lines and back without going through the C locale. The
 * formatters all end in compose, which cuts the line to the buffer; the scanners all begin with
 * valueStart, which bounds the line and steps over the key. A scanner assigns its output only once
 * a value has been found, so callers can keep the old one on failure. The only state is the buffer
 * the caller passes in.
 */
#include "plugin/settings/line_protocol.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/decimal_from_chars.h"

namespace lines {

namespace {

// The white space of the C locale, which the scan conversions skip.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "KEY value", each part cut to what the line still holds.
void compose(LineBuffer &buf, const char *key, const char *value, std::size_t valueLen) {
    // 127 bytes, leaving one for the terminator. A 16-character key and its space leave 110 for
    // the value; a key that fills the room leaves neither space nor value.
    const std::size_t room = kLineSize - 1;
    std::size_t n = key ? strnlen(key, room) : 0;
    if (n) std::memcpy(buf, key, n);
    if (n < room) buf[n++] = ' ';
    const std::size_t take = valueLen < room - n ? valueLen : room - n;
    if (take) std::memcpy(buf + n, value, take);
    buf[n + take] = '\0';
}

// Where the value of a "%*s %..." scan starts: after the first word and the
// white space behind it. Null when the line has no first word.
const char *valueStart(const char *line, const char **end) {
    if (!line) return nullptr;
    const char *p = line;
    const char *e = line + strnlen(line, kLineSize);
    while (p < e && isSpace(*p)) ++p;
    // A blank line gives null, but a line with only a key gives a pointer equal to *end, which
    // each scanner has to test for itself.
    if (p == e) return nullptr;
    while (p < e && !isSpace(*p)) ++p;
    while (p < e && isSpace(*p)) ++p;
    *end = e;
    return p;
}

} // namespace

void formatInt(LineBuffer &buf, const char *key, int value) noexcept {
    // The longest int, "-2147483648", takes 11 characters, so the conversion cannot fail for lack
    // of room.
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, value);
    compose(buf, key, text, std::size_t(r.ptr - text));
}

void formatDouble(LineBuffer &buf, const char *key, double value) noexcept {
    if (std::isnan(value)) return compose(buf, key, "nan", 3);
    if (std::isinf(value)) return value < 0 ? compose(buf, key, "-inf", 4) : compose(buf, key, "inf", 3);

    // The largest double needs 309 digits, a sign and ".000000".
    char text[400];
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    std::size_t len = r.ec == std::errc() ? std::size_t(r.ptr - text) : sizeof text;
    const std::size_t keyLen = key ? strnlen(key, kLineSize) : 0;
    // Cutting a fixed-form number would drop digits and change its size, so it is rewritten
    // instead. 2e103 takes 111 characters: with the key MinX the line is 4 + 1 + 111 = 116 and
    // stays fixed, with a 16-character key it is 128, over 127, and switches.
    if (keyLen + 1 + len > std::size_t(kLineSize - 1)) {
        r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
        len = std::size_t(r.ptr - text);
    }
    compose(buf, key, text, len);
}

void formatText(LineBuffer &buf, const char *key, const char *text, std::size_t fieldSize) noexcept {
    const std::size_t len = text && fieldSize ? strnlen(text, fieldSize - 1) : 0;
    compose(buf, key, text, len);
}

void writeLine(const LineWriter *writer, LineBuffer &buf) noexcept {
    buf[kLineSize - 1] = '\0';
    if (writer && writer->writeLine) writer->writeLine(writer->data, buf, kLineSize);
}

void readLine(const LineReader *reader, LineBuffer &buf) noexcept {
    std::memset(buf, 0, kLineSize);
    if (reader && reader->readLine) reader->readLine(reader->data, buf, kLineSize);
    buf[kLineSize - 1] = '\0';
}

bool scanInt(const char *line, int *out) noexcept {
    const char *end = nullptr;
    const char *p = valueStart(line, &end);
    if (!p) return false;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') return false;
    // Accumulate the magnitude, held once it passes the int range.
    const std::int64_t limit = std::int64_t(INT_MAX) + 1;
    std::int64_t magnitude = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Clamping at every digit keeps the next multiplication far inside 64 bits. "3000000000"
        // is held at 2147483648 and then lowered to INT_MAX, while "-2147483648" passes unchanged.
        if (magnitude > limit) magnitude = limit;
    }
    std::int64_t v = negative ? -magnitude : magnitude;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *out = int(v);
    return true;
}

bool scanDouble(const char *line, double *out) noexcept {
    const char *end = nullptr;
    const char *p = valueStart(line, &end);
    if (!p) return false;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // std::from_chars takes a minus sign itself, so without this test "--5" would pass as a
    // number.
    if (p == end || *p == '+' || *p == '-') return false;

    double v = 0.0;
    std::from_chars_result r{p, std::errc::invalid_argument};
    char exponentMark = 'e';
    // std::from_chars expects hexadecimal digits without the "0x", hence p + 2. If none follow,
    // the decimal conversion below tries again from p.
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        r = std::from_chars(p + 2, end, v, std::chars_format::hex);
        exponentMark = 'p';
    }
    if (r.ec == std::errc::invalid_argument) {
        r = decimalFromChars(p, end, v);
        exponentMark = 'e';
    }
    if (r.ec == std::errc::invalid_argument) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Within one line only a negative exponent can underflow; anything
        // else out of range is an overflow.
        bool underflow = false;
        // An out-of-range result leaves v without the value, so the text decides: "1e-400" becomes
        // 0 and "1e400" HUGE_VAL. Hexadecimal looks for 'p' because 'e' is a digit there; | 0x20
        // folds the mark to lower case.
        for (const char *q = p; q + 1 < r.ptr; ++q)
            if ((*q | 0x20) == exponentMark && q[1] == '-') underflow = true;
        v = underflow ? 0.0 : HUGE_VAL;
    }
    *out = negative ? -v : v;
    return true;
}

bool scanText(const char *line, char *field, std::size_t fieldSize) noexcept {
    const char *end = nullptr;
    const char *p = valueStart(line, &end);
    // A key with nothing behind it, as formatText writes for an empty text, returns false and
    // leaves the field as it was.
    if (!p || p == end || !field || fieldSize == 0) return false;
    std::size_t n = 0;
    while (p + n < end && !isSpace(p[n])) ++n;
    // Keeps a byte for the terminator: a 40-byte field takes at most 39 characters.
    if (n > fieldSize - 1) n = fieldSize - 1;
    std::memcpy(field, p, n);
    field[n] = '\0';
    return true;
}

} // namespace lines
