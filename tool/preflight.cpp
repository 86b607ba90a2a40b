/*
 * Checks the fluid objects of a scene for trouble that a run would meet: files that cannot be read
 * or written, settings that do not fit the object, files used twice, and too little disk space.
 * The settings are loaded once into a list of Fluid, which the warn functions go through; they
 * only report, and return how many warnings they gave. The functions returning bool decide whether
 * to go on: they print to stderr after flushing the warnings, and the two for disk space can be
 * overruled by `force`.
 */
#include "tool/preflight.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "cache/surface_file.h"
#include "host/numbers.h"
#include "tool/cachefile.h"
#include "tool/stability/scene.h"
#include "tool/warnings.h"

namespace preflight {

namespace {

std::string num(double v) { return host::formatGeneral(v, 6); }

// Units are decimal, so 1 kB is 1000 bytes; below that the exact count is given.
std::string sizeText(std::uint64_t bytes) {
    const double b = double(bytes);
    if (b >= 1e9) return host::formatGeneral(b / 1e9, 3) + " GB";
    if (b >= 1e6) return host::formatGeneral(b / 1e6, 3) + " MB";
    if (b >= 1e3) return host::formatGeneral(b / 1e3, 3) + " kB";
    return std::to_string(bytes) + " bytes";
}

// Sizes under 2, negative ones included, are settled before the product is formed. Adding 1LL
// widens the sum first, so even the largest int neither overflows there nor in the 64-bit product.
bool noBuffers(const stability::FluidSettings &s) {
    return s.GridX < 2 || s.GridZ < 2 || std::int64_t(s.GridX + 1LL) * std::int64_t(s.GridZ + 1LL) > kMaxNodes;
}

// Works on the text alone, so the file need not exist: "out/./a" and "out/b/../a" both become
// "out/a" and fall under one key in warnSharedFiles.
std::string samePath(const std::string &p) { return std::filesystem::path(p).lexically_normal().generic_string(); }

// The folder itself, or the nearest of its parents that exists: where a
// file made under it takes its room from.
std::filesystem::path existingFolder(std::filesystem::path p) {
    // The error code keeps exists() from throwing on a folder that cannot be examined. The loop
    // ends at a root, whose parent is itself, or when a relative path has no parent left.
    std::error_code ec;
    while (!std::filesystem::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    // With "out/run1" and neither part existing, the loop stops at "out"; the file would then be
    // made under the current folder, so that one is measured.
    return std::filesystem::exists(p, ec) ? p : std::filesystem::path(".");
}

} // namespace

// Collects the WK_Ondara objects with their loaded settings; an empty `only` takes all of them. An
// object whose settings do not load gets a warning and is left out, so the checks that take the
// list do not see it.
std::vector<Fluid> fluids(const host::ModuleFile &module, const host::Scene &scene, const std::string &scenePath,
                          const std::string &only) {
    std::vector<Fluid> out;
    for (const host::Item &item : scene.items) {
        if (!item.displacement || item.displacement->server != "WK_Ondara") continue;
        if (!only.empty() && item.name != only) continue;
        Fluid f;
        // Points into scene.items, so the scene must outlive the list and its items must not move
        // meanwhile.
        f.item = &item;
        std::vector<host::Message> boxes; // the run's own load shows them
        std::string error;
        if (!stability::loadedSettings(module, scene, item, f.s, boxes, error)) {
            warnings::say(scenePath, item.name, error + "; its settings and files are not checked");
            continue;
        }
        out.push_back(f);
    }
    return out;
}

// Tests run from the plainest failure to the finest, and each finding ends the object's turn, so
// an object gets at most one warning and the result is also the number of objects concerned.
int warnPlaybackFiles(const std::string &scenePath, const std::vector<Fluid> &fluids) {
    int n = 0;
    for (const Fluid &f : fluids) {
        if (!(f.s.Flags & kFlagPlayback)) continue;
        const std::string path = f.s.SurfaceFilename;
        auto say = [&](const std::string &t) {
            warnings::say(scenePath, f.item->name, "plays back the surface file " + path + ", which " + t);
            ++n;
        };
        cachefile::Description d;
        std::string error;
        const std::string unreadable = warnings::readProblem(path);
        if (!unreadable.empty()) {
            say("cannot be read: " + unreadable);
            continue;
        }
        if (!cachefile::describe(path, d, error)) {
            say("cannot be read: " + error);
            continue;
        }
        // The grid sizes compared next come from the file's header, so they are used only once the
        // header has been read.
        if (d.kind != cachefile::Kind::Surface || !d.headerRead) {
            say("is not a whole surface file" + (d.damage.empty() ? std::string() : ": " + d.damage.front()));
            continue;
        }
        if (d.surface.gridX != f.s.GridX || d.surface.gridZ != f.s.GridZ) {
            say("holds a grid of " + std::to_string(d.surface.gridX) + " x " + std::to_string(d.surface.gridZ) +
                " points, the settings " + std::to_string(f.s.GridX) + " x " + std::to_string(f.s.GridZ));
            continue;
        }
        // Tested before damaged(), so a file that is both is reported as incomplete. The settings'
        // last frame is itself not included: 1 and 101 call for frames 1 to 100.
        if (d.incomplete())
            say("is " + cachefile::incompleteText(d) + " (frames " + std::to_string(d.surface.firstFrame) + " to " +
                std::to_string(d.surface.lastFrame - 1) + " are called for): later frames show the last one");
        else if (d.damaged())
            say("is damaged: " + d.damage.front());
    }
    return n;
}

// Compares each object's points with its grid in X and Z; heights play no part. As every finding
// ends the object's turn, an object gets at most one warning.
int warnGridFit(const std::string &scenePath, const std::vector<Fluid> &fluids) {
    int n = 0;
    for (const Fluid &f : fluids) {
        const host::Item &item = *f.item;
        const auto &s = f.s;
        auto say = [&](const std::string &t) {
            warnings::say(scenePath, item.name, t);
            ++n;
        };
        // Objects that play back are exempt from this warning and go on to the comparison below,
        // even with a grid this small or large.
        if (noBuffers(s) && !(s.Flags & kFlagPlayback)) {
            say("a grid of " + std::to_string(s.GridX) + " x " + std::to_string(s.GridZ) +
                " points gets no buffers in the module (2 to 4095 x 4095): the surface stays flat in every frame");
            continue;
        }
        const std::size_t count = item.pointCount();
        // Also protects the next line, which reads the first point.
        if (count == 0) continue; // nothing to displace, said by check
        double x0 = item.points[0], x1 = x0, z0 = item.points[2], z1 = z0;
        for (std::size_t k = 0; k < count; ++k) {
            x0 = std::min(x0, double(item.points[3 * k]));
            x1 = std::max(x1, double(item.points[3 * k]));
            z0 = std::min(z0, double(item.points[3 * k + 2]));
            z1 = std::max(z1, double(item.points[3 * k + 2]));
        }
        const std::string object = "the object's " + std::to_string(count) + " points span X " + num(x0) + " to " +
                                   num(x1) + ", Z " + num(z0) + " to " + num(z1);
        // Negative sizes are raised to 0 before the conversion, where -1 would otherwise become a
        // huge unsigned number.
        const std::uint64_t expected = std::uint64_t(std::max(s.GridX, 0)) * std::uint64_t(std::max(s.GridZ, 0));
        const std::string grid = "the settings' grid is " + std::to_string(s.GridX) + " x " + std::to_string(s.GridZ) +
                                 " = " + std::to_string(expected) + " points over X " + num(s.MinX) + " to " +
                                 num(s.MaxX) + ", Z " + num(s.MinZ) + " to " + num(s.MaxZ);
        if (count != expected) {
            say(object + "; " + grid + ": the points are displaced by the cells they fall in");
            continue;
        }
        // On the grid: every point within a thousandth of a cell of a grid
        // point (float points, six-decimal settings).
        const double dx = (s.MaxX - s.MinX) / (double(s.GridX) - 1.0);
        const double dz = (s.MaxZ - s.MinZ) / (double(s.GridZ) - 1.0);
        // An object playing back can arrive with a grid size of 1, which divides by zero above and
        // gives an infinite or NaN spacing; equal limits give 0. Neither can be divided by below,
        // so the object is passed over.
        if (!std::isfinite(dx) || !std::isfinite(dz) || dx == 0.0 || dz == 0.0) continue;
        for (std::size_t k = 0; k < count; ++k) {
            // u and v are positions counted in cells. With X from -5 to 5 and 11 grid points dx is
            // 1: x = 2.0004 gives u = 7.0004, which is on the grid, and 2.01 gives 7.01, which is
            // not. x = 6 gives 11, a whole number but past the last index, 10. A NaN coordinate
            // fails the comparisons and counts as off.
            const double u = (item.points[3 * k] - s.MinX) / dx, v = (item.points[3 * k + 2] - s.MinZ) / dz;
            const double ru = std::round(u), rv = std::round(v);
            const bool on = std::fabs(u - ru) <= 1e-3 && std::fabs(v - rv) <= 1e-3 && ru >= 0 && ru <= s.GridX - 1 &&
                            rv >= 0 && rv <= s.GridZ - 1;
            if (on) continue;
            // Only the first stray point is named; the break keeps a shifted object from giving a
            // warning for every point.
            say(object + "; " + grid + ": point " + std::to_string(k) + " (" + num(item.points[3 * k]) + ", " +
                num(item.points[3 * k + 2]) + ") lies off it");
            break;
        }
    }
    return n;
}

// Groups the files by normalised path and warns once per path with two or more uses, so the result
// counts files, not objects. An object that gives one name to both its velocity and its surface
// file is reported against itself.
int warnSharedFiles(const std::string &scenePath, const std::vector<Fluid> &fluids) {
    int n = 0;
    struct Use {
        std::string item, what;
    };
    std::map<std::string, std::vector<Use>> uses;
    for (const Fluid &f : fluids) {
        uses[samePath(f.s.VelocityFilename)].push_back({f.item->name, "velocity file"});
        // The surface file counts only when it is read or written, that is with one of these flags
        // set; the velocity file above is entered whatever the flags.
        if (f.s.Flags & (kFlagPlayback | kFlagPrecalcSurface))
            uses[samePath(f.s.SurfaceFilename)].push_back({f.item->name, "surface file"});
    }
    for (const auto &[path, list] : uses) {
        if (list.size() < 2) continue;
        std::string names;
        // The warning is filed under the first user in scene order and names the others: with A, B
        // and C on one path, A gets it and the text lists B and C.
        for (std::size_t k = 1; k < list.size(); ++k)
            names += (k > 1 ? ", " : "") + list[k].item + " (its " + list[k].what + ")";
        warnings::say(scenePath, list[0].item,
                      "its " + list[0].what + " " + path + " is also the file of " + names +
                          ": a precalculation of one overwrites what the other wrote or plays back");
        ++n;
    }
    return n;
}

// True when writeProblem() has nothing to report; otherwise the reason is printed and the caller
// gets false. There is no `force` here.
bool writable(const std::string &item, const std::string &what, const std::string &path) {
    const std::string problem = warnings::writeProblem(path);
    if (problem.empty()) return true;
    warnings::flush();
    std::fprintf(stderr, "ondara: %s: cannot write the %s %s: %s\n", item.c_str(), what.c_str(), path.c_str(),
                 problem.c_str());
    return false;
}

// Checks one file of `bytes` against the free space where `folder` is or would be made. An empty
// folder means the current one.
bool roomFor(const std::string &folder, std::uint64_t bytes, const std::string &what, bool force, bool moduleRefuses) {
    namespace fs = std::filesystem;
    const fs::path p = existingFolder(folder.empty() ? fs::path(".") : fs::path(folder));
    std::error_code ec;
    const fs::space_info room = fs::space(p, ec);
    // When the space cannot be determined the answer is yes, so a failed query does not stop a
    // run.
    if (ec || room.available >= bytes) return true;
    warnings::flush();
    // Saying "--force goes on" there would be untrue: the run would end at
    // its first frame with nothing but the module's error box.
    const char *after = moduleRefuses ? ": the module does not start a precalculation whose surface file does not fit"
                        : force       ? " (--force goes on)"
                                      : "; --force goes on anyway";
    std::fprintf(stderr, "ondara: %s writes about %s into %s, which has %s free%s\n", what.c_str(),
                 sizeText(bytes).c_str(), p.string().c_str(), sizeText(room.available).c_str(), after);
    // Force helps only where the module itself would still start.
    return force && !moduleRefuses;
}

// Adds up the planned files per folder, because files that fit one by one may not fit together.
// Each folder that is too small is reported before the result is given, and `force` turns a
// refusal into a go-ahead.
bool roomForAll(const std::vector<SurfacePlan> &plans, bool force) {
    namespace fs = std::filesystem;
    struct Folder {
        std::vector<std::string> items;
        std::map<std::string, std::uint64_t> files; // one file named twice is written once
    };
    std::map<std::string, Folder> folders;
    for (const SurfacePlan &p : plans) {
        std::error_code ec;
        const fs::path target = fs::absolute(p.path, ec).lexically_normal();
        // A size of 0 is what surfaceBytes() gives for settings that precalculate no surface.
        if (ec || p.bytes == 0) continue;
        // Keyed by the nearest existing folder: if "out" exists but "out/a" and "out/b" do not,
        // files planned for both are added up under "out".
        const std::string key = fs::weakly_canonical(existingFolder(target.parent_path()), ec).string();
        if (ec) continue;
        Folder &f = folders[key];
        f.items.push_back(p.item);
        const fs::path file = fs::weakly_canonical(target, ec);
        // Two spellings of one file share an entry, which keeps the larger size: plans of 300 MB
        // and 500 MB for it count as 500 MB.
        std::uint64_t &bytes = f.files[ec ? target.string() : file.string()];
        bytes = std::max(bytes, p.bytes);
    }
    bool ok = true;
    for (const auto &[path, f] : folders) {
        if (f.files.size() < 2) continue; // one file alone: its own run checks it
        std::uint64_t need = 0, replaced = 0;
        for (const auto &[file, bytes] : f.files) {
            // Stops at the largest value instead of wrapping round, which would make a huge need
            // look small.
            need = bytes > UINT64_MAX - need ? UINT64_MAX : need + bytes;
            std::error_code ec;
            if (fs::is_regular_file(file, ec)) {
                // The file will be overwritten, so its present size is credited against the need.
                const std::uintmax_t old = fs::file_size(file, ec);
                if (!ec) replaced += old;
            }
        }
        std::error_code ec;
        const fs::space_info room = fs::space(path, ec);
        // With 5 GB to write over 2 GB of old files, 3 GB must be free. The min stops the unsigned
        // difference at 0 when the old files are the larger.
        if (ec || need - std::min(need, replaced) <= room.available) continue;
        std::string names;
        for (std::size_t k = 0; k < f.items.size(); ++k)
            names += (k == 0 ? "" : k + 1 == f.items.size() ? " and " : ", ") + f.items[k];
        warnings::flush();
        std::fprintf(
            stderr,
            "ondara: the surface files of %s write about %s into %s, which has %s free%s: they cannot all be kept%s\n",
            names.c_str(), sizeText(need).c_str(), path.c_str(), sizeText(room.available).c_str(),
            replaced > 0 ? (" and " + sizeText(replaced) + " in the files they replace").c_str() : "",
            force ? " (--force goes on)" : "; --force goes on anyway");
        ok = false;
    }
    return ok || force;
}

// Size of the surface file a precalculation writes: the header plus one record per frame, or 0
// without the flag. LastFrame is not included and a negative FirstFrame counts as 0, so -5 to 100
// makes 100 records; an empty range leaves the header alone.
std::uint64_t surfaceBytes(const stability::FluidSettings &s) {
    if (!(s.Flags & kFlagPrecalcSurface)) return 0;
    const long long frames = (long long)s.LastFrame - std::max(s.FirstFrame, 0);
    const std::uint64_t records = frames > 0 ? std::uint64_t(frames) : 0;
    const std::uint64_t each = cache::surfaceRecordBytes(s.GridX, s.GridZ);
    // Tests by division, before the product could overflow, and returns the largest value, which
    // the room checks then treat as a size like any other.
    if (each > 0 && records > (UINT64_MAX - cache::kSurfaceHeaderBytes) / each) return UINT64_MAX;
    return cache::kSurfaceHeaderBytes + records * each;
}

} // namespace preflight
