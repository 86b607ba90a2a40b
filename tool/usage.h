// Help for a mistyped command line: the valid names nearest to a word, the
// example line of every command's help, `--version`.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace usage {

// Levenshtein distance, in bytes.
std::size_t distance(const std::string &a, const std::string &b);
// The candidates nearest to `word`: those at the least distance, if that is
// small against the word's length, and those it begins (or that begin it).
std::vector<std::string> nearest(const std::string &word, const std::vector<std::string> &candidates);
// " (did you mean 'precalc'?)", " (did you mean '--frames' or '--force'?)",
// or "" when none is near.
std::string didYouMean(const std::string &word, const std::vector<std::string> &candidates);

// The example line a command's help ends with.
std::string example(const std::string &command);

// After a parse error: the message naming the unknown command or option and
// the nearest valid ones; empty when the error is not of that kind.
std::string unknownWords(const CLI::App &app, const std::vector<std::string> &args);

} // namespace usage
