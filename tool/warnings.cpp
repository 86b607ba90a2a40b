/*
 * Warnings are printed to stderr as they come, while a message box is held back until a different
 * box, a printed warning or an explicit flush() pushes it out. The last box of a run therefore
 * stays unprinted until someone calls flush(). box() formats the message, adds fileNote()'s reason
 * if a subject is set, and compares the result with the held line. Subject, frame, hook and held
 * box are file-scope state, so setSubject() and setFrame() must come before the boxes they
 * describe.
 */
#include "tool/warnings.h"

#include "tool/settings_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tool/cachefile.h"

namespace warnings {

namespace {

bool quiet_ = false;
int count_ = 0;
// Borrowed, not owned: the vector must outlive its use here, until collect() is given another
// pointer or null.
std::vector<Said> *collected_ = nullptr;
void (*beforePrint_)() = nullptr;

Subject subject_;
bool haveSubject_ = false;
int frame_ = -1;

// The box held back: its line, how often it came and in which frames.
struct Held {
    // The full text with its file note but no newline; it is also the key that decides whether the
    // next box is a repeat.
    std::string line;
    long long times = 0;
    // -1 means that no box of the run came while a frame was set.
    int firstFrame = -1, lastFrame = -1;
};
std::optional<Held> held_;

std::string systemWords(int error) { return std::strerror(error); }

} // namespace

void setQuiet(bool q) { quiet_ = q; }
bool quiet() { return quiet_; }
int count() { return count_; }

void collect(std::vector<Said> *into) { collected_ = into; }

void say(const std::string &scene, const std::string &item, const std::string &text) {
    ++count_;
    // Counting and collecting come before the quiet test, so hidden warnings still reach both.
    // When quiet, the held box stays held too.
    if (collected_) collected_->push_back({item, text});
    if (quiet_) return;
    flush();
    std::string line = scene.empty() ? std::string("ondara") : scene;
    if (!item.empty()) line += ": " + item;
    line += ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void setSubject(const Subject &s) {
    subject_ = s;
    haveSubject_ = true;
}
// Only the flag drops; the old subject stays in subject_ but box() no longer reads it.
void clearSubject() { haveSubject_ = false; }
void setFrame(int frame) { frame_ = frame; }
void setBeforePrint(void (*hook)()) { beforePrint_ = hook; }

std::string readProblem(const std::string &path) {
    if (path.empty()) return "no file name";
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec) return ec.message();
    // Tested before opening, because on Linux fopen() in read mode succeeds on a directory.
    if (std::filesystem::is_directory(st)) return systemWords(EISDIR);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return systemWords(errno);
    std::fclose(f);
    return {};
}

std::string writeProblem(const std::string &path) {
    if (path.empty()) return "no file name";
    namespace fs = std::filesystem;
    const fs::path p(path);
    // A bare name such as "a.dat" has no parent path, so the current folder is checked.
    const fs::path folder = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::error_code ec;
    const auto st = fs::status(folder, ec);
    if (ec || !fs::exists(st)) return "folder " + folder.string() + ": " + (ec ? ec.message() : systemWords(ENOENT));
    if (!fs::is_directory(st)) return "folder " + folder.string() + ": " + systemWords(ENOTDIR);
    // An error here is ignored: a target that does not exist yet is no problem.
    if (fs::is_directory(fs::status(p, ec))) return systemWords(EISDIR);
    // The module writes beside the file and renames; what counts is whether
    // a file can be made in the folder.
    const std::string probe = path + ".~ondara-probe";
    // Opening the target itself with "wb" would empty an existing file, so a neighbouring name is
    // tried instead.
    std::FILE *f = std::fopen(probe.c_str(), "wb");
    if (!f) return "folder " + folder.string() + ": " + systemWords(errno);
    std::fclose(f);
    std::remove(probe.c_str());
    return {};
}

std::string fileNote(const host::Message &m, const Subject &s) {
    enum { None, Surface, Velocity } which = None;
    const std::string &t = m.first;
    // The surface test comes first, so a text naming both kinds counts as surface.
    if (t.find("surface file") != std::string::npos)
        which = Surface;
    else if (t.find("velocity file") != std::string::npos)
        which = Velocity;
    if (which == None) return {};
    std::string name;
    if (which == Surface)
        name = ::settingValue(s.settings, "SurfaceFilename");
    else
        name = ::settingValue(s.settings, s.server == "WK_Brisel" ? "Filename" : "VelocityFilename");
    if (name.empty()) return {};
    std::string why;
    if (t.find("Error opening") != std::string::npos) {
        why = s.writing ? writeProblem(name) : readProblem(name);
    } else {
        cachefile::Description d;
        std::string error;
        if (!cachefile::describe(name, d, error)) {
            // If the file does open, this is empty and the note gives the name alone.
            why = readProblem(name);
        } else if (t.find("grid does not match") != std::string::npos && d.headerRead) {
            // For a 128 x 128 file and settings of 256 x 256 this reads "grid 128 x 128, the
            // settings' 256 x 256".
            why = "grid " + std::to_string(d.surface.gridX) + " x " + std::to_string(d.surface.gridZ) +
                  ", the settings' " + ::settingValue(s.settings, "GridX") + " x " +
                  ::settingValue(s.settings, "GridZ");
        } else if (t.find("Bad version") != std::string::npos && d.size >= 4) {
            why = "version " + std::to_string(d.version);
        } else if (!d.damage.empty()) {
            why = d.damage.front();
        }
    }
    return "(" + name + (why.empty() ? std::string() : ": " + why) + ")";
}

void box(const host::Message &m) {
    std::string line = host::formatMessage(m);
    if (haveSubject_) {
        const std::string note = fileNote(m, subject_);
        if (!note.empty()) line += " " + note;
    }
    // The note is part of the comparison, so the same message about another file starts a new run.
    if (held_ && held_->line == line) {
        ++held_->times;
        if (frame_ >= 0) {
            // A run that began outside any frame takes its first frame from the first repeat that
            // has one.
            if (held_->firstFrame < 0) held_->firstFrame = frame_;
            held_->lastFrame = frame_;
        }
        return;
    }
    flush();
    held_ = Held{line, 1, frame_, frame_};
}

void flush() {
    if (!held_) return;
    std::string line = held_->line;
    // Boxes in frames 3, 3 and 5 end in "(3 times, frames 3 to 5)"; a single box gets no suffix,
    // not even its frame.
    if (held_->times > 1) {
        line += " (" + std::to_string(held_->times) + " times";
        if (held_->firstFrame >= 0 && held_->lastFrame != held_->firstFrame)
            line += ", frames " + std::to_string(held_->firstFrame) + " to " + std::to_string(held_->lastFrame);
        else if (held_->firstFrame >= 0)
            line += ", frame " + std::to_string(held_->firstFrame);
        line += ")";
    }
    // Cleared before the hook runs, so a hook that leads back into flush() finds nothing held and
    // cannot print the box twice.
    held_.reset();
    if (beforePrint_) beforePrint_();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace warnings
