/*
 * Spells NaN and infinities itself before snprintf sees them; finite text beyond 511 characters is
 * cut.
 */
#include "host/number_text.h"

#include <cmath>
#include <cstdio>

namespace host {

std::string numberText(const char *format, double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[512];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

} // namespace host
