// A precalculation's output file, written under a temporary name beside its
// target and put in place by one rename when the run keeps it, so that a run
// that fails (or a process that is killed) never leaves a cut file where a
// good one stood.
//
// The temporary name is the target's own name plus kTempSuffix; a run clears
// one left behind by a killed process before it writes. A target that is a
// symbolic link is resolved first: the link stays and its target is
// replaced, keeping its permissions.
#pragma once

#include <cstdio>
#include <string>

constexpr const char *kTempSuffix = ".~ondara";

struct OutputFile {
    std::string target; // the file to replace, links resolved
    std::string temp;   // target + kTempSuffix
};

// Resolves `name` into out. False when it names something that is not a
// regular file (a folder, a FIFO, a device) or cannot be resolved; nothing
// is opened either way.
bool resolveOutput(const char *name, OutputFile &out) noexcept;

// True when the two names are one file: the same resolved path, or two
// links (hard or symbolic) to the same file.
bool sameOutput(const char *a, const char *b) noexcept;

// Renames the closed temporary file over the target.
// False when the rename failed; the target is then as it was, except where
// the platform can only replace by removing first (the temporary file then
// stays, holding the new contents).
// Where the old file is large, freeing it is left to a thread of its own
// (POSIX systems): the system frees a replaced file's pages in the call that
// drops its last name or descriptor, some 30 ms for 60 MB.
bool commitOutput(const OutputFile &out) noexcept;

// Waits until every file commitOutput replaced has been freed. No thread of
// this code may outlive the module, so its shutdown calls it.
void waitForReplacedFiles() noexcept;

// Removes the closed temporary file.
void discardOutput(const OutputFile &out) noexcept;

// New pending output for `name`, resolved, with a temporary file left by a
// killed run removed; null when resolveOutput refuses it or there is no
// memory.
OutputFile *newOutput(const char *name) noexcept;
// Removes p's temporary file and frees it; p becomes null.
void abandonOutput(OutputFile *&p) noexcept;
// Commits (keep) or discards p's temporary file and frees it; false when
// keeping failed.
bool finishOutput(OutputFile *&p, bool keep) noexcept;

// False when the folder that would hold `name` is known to have less than
// `bytes` free (the temporary file needs them beside the old file).
bool roomFor(const char *name, double bytes) noexcept;
