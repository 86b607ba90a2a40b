// What `run`, `precalc` and `check` look at before the first step: the
// settings as the module loads them against the object and the files,
// the files a playback reads, the folders a precalculation writes into and
// the disk space a run needs. Warnings go through tool/warnings.h; refusals
// are printed here and make the command exit 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_file.h"
#include "host/scene.h"
#include "tool/stability/analysis.h"

namespace preflight {

// A fluid item's settings as the module holds them after loading its lines.
struct Fluid {
    const host::Item *item = nullptr;
    stability::FluidSettings s;
};

// Every WK_Ondara item of the scene (only `only` when it is not empty)
// whose settings the module loads; a load that fails is said as a warning.
std::vector<Fluid> fluids(const host::ModuleFile &module, const host::Scene &scene, const std::string &scenePath,
                          const std::string &only = {});

// A playback object's surface file that is missing, unreadable, damaged,
// of another grid or incomplete. Returns how many warnings.
int warnPlaybackFiles(const std::string &scenePath, const std::vector<Fluid> &fluids);

// An object whose point count is not GridX x GridZ or whose points are off
// the settings' grid; a live object the module gives no buffers, once.
int warnGridFit(const std::string &scenePath, const std::vector<Fluid> &fluids);

// Objects that write or read the same surface or velocity file.
int warnSharedFiles(const std::string &scenePath, const std::vector<Fluid> &fluids);

// False, with the path and the system's reason printed, when the file
// cannot be written where it is named.
bool writable(const std::string &item, const std::string &what, const std::string &path);

// False, printed, when the folder (or the nearest one of its parents that
// exists) has less free space than `bytes`; --force lets the run go on,
// unless the module would refuse the run itself (a surface file).
bool roomFor(const std::string &folder, std::uint64_t bytes, const std::string &what, bool force,
             bool moduleRefuses = false);

// One item's surface file as a run of `precalc --all` would write it.
struct SurfacePlan {
    std::string item;
    std::string path;
    std::uint64_t bytes = 0;
};

// False, printed, when the surface files that several of the items write
// into one folder cannot all be kept there, even once the files they replace
// are gone; --force lets the runs go on (each still checks its own file).
bool roomForAll(const std::vector<SurfacePlan> &plans, bool force);

// Surface file bytes a precalculation writes for the settings (0 when the
// surface is not precalculated).
std::uint64_t surfaceBytes(const stability::FluidSettings &s);

} // namespace preflight
