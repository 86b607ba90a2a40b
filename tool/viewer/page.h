// The `ondara view` page: one HTML file with three.js and its orbit
// controls inlined, so that it opens offline. The frames are either inlined
// (one base64 chunk a line) or fetched from the server as /frame/K.
#pragma once

#include <string>
#include <vector>

#include "tool/viewer/frames.h"

namespace viewer {

// The three.js files the page inlines (libjs-three). False with the reason.
bool readLibraries(std::string &threeJs, std::string &orbitJs, std::string &error);

// frames: base64 chunks in frame order; null for a page that fetches them.
std::string page(const Scene &scene, const std::string &threeJs, const std::string &orbitJs,
                 const std::vector<std::string> *frames);

} // namespace viewer
