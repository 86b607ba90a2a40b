// What the tool says on standard error besides its own errors: warnings, one
// line each, led by the scene file and the item ("pond.json: Water: ..."),
// and the module's message boxes, where a run of the same box becomes one
// line with a count and the frames it came in, and a box about a file is
// followed by the file's name and what is wrong with it.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace warnings {

// --quiet: warnings are not printed (errors and boxes always are).
void setQuiet(bool quiet);
bool quiet();

// "SCENE: ITEM: TEXT" (without ITEM when it is empty); nothing when quiet.
// Prints the boxes held back first, so that the lines keep their order.
void say(const std::string &scene, const std::string &item, const std::string &text);
// How many warnings were said (also the ones --quiet hid).
int count();

// `--json`: every warning said from now on is also kept here (until
// collect(nullptr)), so that the document carries it.
struct Said {
    std::string item;
    std::string text;
};
void collect(std::vector<Said> *into);

// ---- Message boxes -----------------------------------------------------------

// What the module works on when a box comes: the scene item, its settings
// lines as the module saved them, and whether its files are being written
// (a precalculation) or read (playback, splash). The frame is the one being
// driven, or -1.
struct Subject {
    std::string item;
    std::string server;
    std::vector<std::string> settings;
    bool writing = false;
};
void setSubject(const Subject &s);
void clearSubject();
void setFrame(int frame);

// The file a box is about, with the reason, as the tool adds it after the
// box's text: "(NAME: REASON)"; empty when the box is about no file.
std::string fileNote(const host::Message &m, const Subject &s);

// Takes a box as it comes: a box the same as the one held is counted, a
// different one prints the held one first.
void box(const host::Message &m);
// Prints the box held back, if any, as one line.
void flush();
// Called before a held box is printed (the progress bar ends its line).
void setBeforePrint(void (*hook)());

// Why a file cannot be read: the system's words ("No such file or
// directory", "Is a directory"); empty when it can be opened.
std::string readProblem(const std::string &path);
// Why a file cannot be written where it is named: its folder missing, not
// a folder, not writable, or the name itself a folder; empty when it can.
std::string writeProblem(const std::string &path);

} // namespace warnings
