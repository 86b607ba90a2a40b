#pragma once
// Numbers as the stand-in host and the tool print them.
#include <string>

namespace host {

// printf's text of v under `format` (one double conversion such as "%.17g")
// when v is finite; "nan", "inf" or "-inf" otherwise. C libraries disagree on
// the rest (glibc writes a NaN's sign, mingw-w64 does not), and the settings
// lines of the module spell them so too.
std::string numberText(const char *format, double v);

} // namespace host
