// Files the tool writes: never over a file the scene reads, never into
// something that is not a regular file, and always whole: each is written
// under a temporary name beside it and renamed into place (the module's
// own fluid/output_file.h), so a failed write leaves the old file as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// The files a precalculation writes, as {what, name} from its settings
// lines: the velocity file, and the surface file when `surface`.
using NamedOutputs = std::vector<std::pair<std::string, std::string>>;
NamedOutputs precalcOutputs(const std::vector<std::string> &settings, bool surface);
// Empty when a precalculation of `scene` may write `files`; otherwise the
// refusal of the first that may not. None may replace the scene's inputs or
// a cache of the other kind: its surface file may replace a surface file the
// scene plays back (its own, or one another item plays back of it), and its
// velocity file the velocity files the splash items read.
std::string precalcRefusal(const host::Scene &scene, const NamedOutputs &files);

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
