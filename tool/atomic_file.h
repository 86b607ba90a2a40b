// Files the tool writes: never over a file the scene reads, never into
// something that is not a regular file, and always whole: each is written
// under a temporary name beside it and renamed into place (the module's
// own fluid/output_file.h), so a failed write leaves the old file as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/scene.h"

namespace outputs {

// The files a scene reads: the scene file and the OBJ files of its points.
std::vector<std::string> sceneInputs(const host::Scene &scene);
// The caches it plays back: the surface files its fluid items play back and
// the velocity files its splash items read, as their settings name them.
std::vector<std::string> sceneCaches(const host::Scene &scene);
// The scene's inputs and its caches: what no output of the tool may replace.
std::vector<std::string> sceneFiles(const host::Scene &scene);

// What a precalculation's files may not replace: the scene's inputs, and
// the caches of the other kind. Its surface file may replace a surface file
// the scene plays back (its own, or one another item plays back of it), and
// its velocity file the velocity files the splash items read.
std::vector<std::string> surfaceKeeps(const host::Scene &scene);
std::vector<std::string> velocityKeeps(const host::Scene &scene);

// Empty when `path` may be written as `what` (e.g. "--save"); otherwise a
// message that names it and the file it would overwrite, ending in
// `outcome`, what came of the command.
std::string refusal(const std::string &path, const std::string &what, const std::vector<std::string> &inputs,
                    const std::string &outcome = "nothing was written");

// Writes `path` whole or not at all: `fill` writes the contents and returns
// false on failure. False with `error` set when anything failed; the old
// file, if any, is then untouched and no temporary file is left.
bool writeWhole(const std::string &path, const std::function<bool(std::FILE *)> &fill, std::string &error);

} // namespace outputs
