// The scene side of the stability advice: what drives the module through the
// stand-in host or reads what it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "host/scene.h"
#include "tool/stability/analysis.h"

namespace stability {

// ---- The scene side -------------------------------------------------------
// These drive the module through the stand-in host or read what it wrote.

// The item's settings as the module holds them after loading its lines: a
// host of its own loads them into a fresh instance and saves them back, and
// the saved block is read. The boxes the load showed are appended to
// `messages`. Build it before the host that runs the scene: a host stops
// being the current one when it goes.
bool loadedSettings(const host::ModuleFile &module, const host::Scene &scene, const host::Item &item,
                    FluidSettings &out, std::vector<host::Message> &messages, std::string &error);

// Points, effectors and frames of the scene, for analyse(); frames a..b
// are those `ondara run` visits.
SceneFacts sceneFacts(const host::Scene &scene, const host::Item &item, const FluidSettings &s, int a, int b);

// Where a run stopped being water.
struct Divergence {
    int frame = 0;
    double largest = 0.0;   // largest |height| seen, the non-numbers left out
    bool nonFinite = false; // some height was infinite or not a number
};
std::string describeDivergence(const std::string &item, const Divergence &d, double limit);

// Heights (Y) of the displaced points of one frame.
std::optional<Divergence> checkPoints(const std::vector<host::Vec3> &points, int frame, double limit);

// Follows the surface file that a precalculation is writing: the module
// flushes it after every frame, so at each poll of the status panel the
// records finished so far can be read (on large grids, where the frames are
// written on a thread of their own, up to a frame or two later). Reads each record once. A file
// that is not the one this run writes (wrong header, frames out of order)
// is left alone rather than judged.
//
// From its first record on the file stays open (on Windows shared for
// deletion), so that the run may rename it into place or remove it
// meanwhile: the records written after the last poll are still read, and
// the file is not opened again at every frame (under Wine each open is a
// round of calls to Wine's server).
class SurfaceWatch {
public:
    SurfaceWatch(std::string path, const FluidSettings &s, double limit);
    ~SurfaceWatch();
    SurfaceWatch(const SurfaceWatch &) = delete;
    SurfaceWatch &operator=(const SurfaceWatch &) = delete;
    // Reads the records added since the last look; the first divergence
    // found, if any, stays in diverged().
    void look();
    // Lets go of the file (before it is cut, say); a later look opens it again by name.
    void close();
    const std::optional<Divergence> &diverged() const { return diverged_; }
    std::uint64_t recordsRead() const { return records_; }
    std::uint64_t recordBytes() const { return recordBytes_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int gridX_, gridZ_, firstFrame_, lastFrame_;
    double limit_;
    std::uint64_t recordBytes_;
    std::uint64_t records_ = 0;
    bool ignored_ = false;
    std::optional<Divergence> diverged_;
    std::vector<unsigned char> buffer_;
    std::FILE *file_ = nullptr; // from the first record on
};

} // namespace stability
