// Scene files: the JSON form of a Scene. Unknown keys are an error, so a
// typo never passes silently. Messages name the file and, for JSON syntax,
// the line; for a value that does not fit, the item and key.
#pragma once

#include <string>
#include <vector>

#include "host/scene.h"

namespace host {

// More points than this in one item is taken as a mistake, not a request.
inline constexpr std::size_t kMaxScenePoints = std::size_t(1) << 24;

// `path` names the file in messages and is where relative OBJ files are found.
bool parseScene(const std::string &text, const std::string &path, Scene &scene, std::string &error);
bool readSceneFile(const std::string &path, Scene &scene, std::string &error);

// The scene as JSON text. A scene read from a file is written as that file
// with each displaced item's settings replaced by the scene's current ones;
// a scene built in code is written in full (points as a list). Text that is
// not UTF-8 (settings lines hold the module's bytes) throws nlohmann's
// type_error 316: no byte is replaced. With `savedAs`, the file it is for,
// OBJ files named relative to the scene's folder are named relative to that
// file's folder instead, so that the saved scene finds them.
std::string sceneToJson(const Scene &scene, const std::string &savedAs = {});

// Reads the `v` lines of a Wavefront OBJ file as float triples.
bool readObjPoints(const std::string &path, std::vector<float> &points, std::string &error);
// The same, and its `f` lines as faces ("f 1 2 3", "f 1/1/1 2/2/2 ...",
// negative indices counting back from the last `v` so far); a face of fewer
// than three corners or with a corner that is no point is an error.
bool readObjFile(const std::string &path, std::vector<float> &points, Topology &faces, std::string &error);

} // namespace host
