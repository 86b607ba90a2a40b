// The line protocol both settings blocks share: one 128-byte line buffer per
// block operation, "KEY value" lines, values written as "%d", "%lf" or "%s"
// and read back as "%*s %d", "%*s %lf" or "%*s %s".
//
// Everything here treats the buffer and the host's reader and writer as
// untrusted: a line is never formatted past its buffer, a word is never
// copied past its field, and the buffer is cleared and NUL-terminated around
// every read-line so that a host which writes nothing (or no terminator)
// yields an empty line.
//
// Numbers are converted without the C locale's help (std::to_chars and
// std::from_chars), so a block reads and writes the same on every build and
// whatever locale the host process runs in.
#pragma once

#include <cstddef>

#include "abi/host_api.h"

namespace lines {

constexpr int kLineSize = 128; // bytes, terminator included

using LineBuffer = char[kLineSize];

// ---- Writing ---------------------------------------------------------------
// Each formats "KEY value" into buf, always NUL-terminated within kLineSize.

// "%d".
void formatInt(LineBuffer &buf, const char *key, int value) noexcept;

// "%lf": fixed-point with six decimals. A value whose fixed form would not
// fit the line (from about 1e100 on, by the key's length) is written in
// the shortest exponent form that reads back as the same double;
// infinities and NaN as "inf", "-inf" and "nan", which the reader takes
// back.
void formatDouble(LineBuffer &buf, const char *key, double value) noexcept;

// "%s": the text as it stands, at most fieldSize - 1 bytes of it (a field
// that lacks its terminator is cut there), and cut to what the line holds.
void formatText(LineBuffer &buf, const char *key, const char *text, std::size_t fieldSize) noexcept;

// Hands the buffer to write-line (host data, buf, 128); no-op without one.
void writeLine(const LineWriter *writer, LineBuffer &buf) noexcept;

// ---- Reading ---------------------------------------------------------------

// Clears buf, calls read-line (host data, buf, 128) and terminates buf at
// its last byte whatever the host left there. Without a reader the line is
// empty.
void readLine(const LineReader *reader, LineBuffer &buf) noexcept;

// The scanners skip the first word and the white space after it, then
// convert the next value. They return false, leaving *out untouched, when
// no value of the right kind is there. The line is read up to its first NUL
// and never beyond kLineSize bytes.

// "%*s %d": optional sign and decimal digits. A value outside the int range
// saturates to INT_MIN or INT_MAX, as strtol saturates to its own range.
bool scanInt(const char *line, int *out) noexcept;

// "%*s %lf": sign, digits, optional point and fraction, optional exponent;
// also hexadecimal, "inf", "infinity" and "nan". Overflow gives +-infinity
// and underflow +-0.0, as strtod does.
bool scanDouble(const char *line, double *out) noexcept;

// "%*s %s": the next word, truncated to fieldSize - 1 bytes and terminated.
bool scanText(const char *line, char *field, std::size_t fieldSize) noexcept;

} // namespace lines
