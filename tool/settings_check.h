// The settings lines of a scene's items held against the module's field
// table (plugin/settings/fields.h): keys, their order, the number of lines a
// block of its version holds, values that are numbers of their kind, text
// without blanks, and values the module cannot work with. The module reads
// the lines by position and takes what it can, silently; this says so.
#pragma once

#include <string>
#include <vector>

#include "host/scene.h"

namespace settings_check {

struct Problem {
    int line = 0; // 1-based line of the block; 0 for the block as a whole
    std::string text;
};

// The problems of one block of `server` ("WK_Ondara" or "WK_Brisel").
std::vector<Problem> check(const std::string &server, const std::vector<std::string> &lines);

// Says every problem of the items' settings as a warning ("SCENE: ITEM:
// settings line N: ..."); only the named item when `only` is not empty.
// Returns how many there were.
int warnScene(const host::Scene &scene, const std::string &scenePath, const std::string &only = {});

// The key nearest to `word` among the block's keys (edit distance, case
// ignored); empty when none is close.
std::string nearestKey(const std::string &server, const std::string &word);

} // namespace settings_check
