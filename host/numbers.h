// Numbers to text and back for the stand-in host and the tool, the same bytes
// on every build. The C library's printf and strtod are not used: the
// Windows runtime's differ from glibc's. std::to_chars and std::from_chars
// are libstdc++'s own exact code (tests/numbers_test.cpp holds both builds to
// one table of hard cases).
#pragma once

#include <string>

namespace host {

// printf's "%.{digits}g" and "%.{digits}f" in the "C" locale: "inf", "-inf"
// and "nan" (whatever its sign) for the values that are not finite.
std::string formatGeneral(double v, int digits);
std::string formatFixed(double v, int digits);
// formatGeneral's text for 1 to 17 digits written at `at`, which has room
// for kGeneralChars characters (the text is at most 24; the rest lets the
// digits be copied in blocks of a fixed size); returns its end. For writers
// of many numbers.
constexpr int kGeneralChars = 40;
char *writeGeneral(char *at, double v, int digits);

// strtod's syntax, correctly rounded: white space, an optional sign, then a
// decimal number with an optional exponent, a hexadecimal one ("0x1.8p3"),
// "inf", "infinity", "nan" or "nan(chars)", in any case. Beyond the range of
// doubles it gives +-inf or +-0, as strtod does. Returns the end of the
// number, or `text` when it starts with none.
const char *parseDouble(const char *text, double &out);

// parseDouble over all of `text`: nothing before the number but white space
// and nothing after it but blanks and tabs.
bool parseWholeDouble(const std::string &text, double &out);

} // namespace host
