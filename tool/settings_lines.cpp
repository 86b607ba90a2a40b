/*
 * Finds a "KEY value" line by its key and returns the word after it, as text or as a number.
 */
#include "tool/settings_lines.h"

#include "host/numbers.h"

std::string settingValue(const std::vector<std::string> &lines, const std::string &key) {
    for (const auto &line : lines) {
        // The blank is part of the comparison, so Edge does not match an EdgeDamping line.
        if (line.compare(0, key.size() + 1, key + " ") != 0) continue;
        const auto start = line.find_first_not_of(" \t", key.size());
        if (start == std::string::npos) return {};
        return line.substr(start, line.find_first_of(" \t", start) - start);
    }
    return {};
}

double settingNumber(const std::vector<std::string> &lines, const std::string &key) {
    double v = 0.0;
    const std::string text = settingValue(lines, key);
    if (host::parseDouble(text.c_str(), v) == text.c_str()) return 0.0;
    return v;
}
