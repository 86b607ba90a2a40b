// A value of a settings block as the scene file holds it ("KEY value"
// lines), for the commands that need one before the module has read it.
// The module reads by position; these look a key up, which is what a
// person reading the scene expects.
#pragma once

#include <string>
#include <vector>

// The first word after "KEY "; empty when no line starts with the key.
std::string settingValue(const std::vector<std::string> &lines, const std::string &key);
// The value as a number; 0 when there is none or it does not read.
double settingNumber(const std::vector<std::string> &lines, const std::string &key);
