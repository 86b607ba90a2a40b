// `ondara run --movie FILE`: the frame pictures of --png encoded with ffmpeg
// (run as a program, found on PATH) into an .mp4 (H.264) or a .gif.
#pragma once

#include <string>

namespace movie {

// False with the reason when FILE's extension is neither .mp4 nor .gif.
bool supported(const std::string &file, std::string &error);
// Encodes DIR/frame_%04d.png from frame `first`, `count` pictures at `fps`,
// with a progress line on standard error; false (printed) when ffmpeg is
// missing or fails.
bool encode(const std::string &dir, int first, int count, double fps, const std::string &file);

} // namespace movie
