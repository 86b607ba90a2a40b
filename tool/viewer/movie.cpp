/*
 * Encodes numbered pictures into a movie by running ffmpeg through the shell and following its
 * progress over a pipe. supported() accepts a file by its ending, and encode() chooses the codec
 * options by the same test, treating whatever is not .gif as .mp4. On Windows encode() only
 * reports that it cannot run ffmpeg and returns false.
 */
#include "tool/viewer/movie.h"

#include "host/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace movie {

namespace {

bool endsWith(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    // The size test comes first, since size() - n would wrap round for a shorter string. Case
    // counts, so .MP4 is refused.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

bool supported(const std::string &file, std::string &error) {
    if (endsWith(file, ".mp4") || endsWith(file, ".gif")) return true;
    error = "--movie " + file + ": the name must end in .mp4 or .gif";
    return false;
}

bool encode(const std::string &dir, int first, int count, double fps, const std::string &file) {
#ifdef _WIN32
    (void)dir, (void)first, (void)count, (void)fps;
    std::fprintf(stderr, "ondara: --movie %s: this build runs no ffmpeg\n", file.c_str());
    return false;
#else
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        std::fprintf(
            stderr,
            "ondara: --movie %s: ffmpeg is not installed (Debian: apt-get install ffmpeg); the pictures are in %s\n",
            file.c_str(), dir.c_str());
        return false;
    }
    // The frame rate as a whole fraction: no text conversion of doubles.
    const long long milli = (long long)(fps * 1000.0 + 0.5);
    // A rate of 29.97 becomes 29970/1000.
    const std::string rate = std::to_string(milli) + "/1000";
    // A GIF holds few colours, so a palette is computed from the pictures first. yuv420p needs
    // even sides, so the padding widens 641 pixels to 642.
    const std::string codec = endsWith(file, ".gif")
                                  ? "-vf \"split[a][b];[a]palettegen[p];[b][p]paletteuse\""
                                  : "-c:v libx264 -pix_fmt yuv420p -vf \"pad=ceil(iw/2)*2:ceil(ih/2)*2\"";
    // -progress pipe:1 sends key=value lines to standard output, the end that popen reads. The
    // paths go through shellWord() because a shell parses this line.
    const std::string cmd = "ffmpeg -y -hide_banner -loglevel error -nostats -progress pipe:1 -framerate " + rate +
                            " -start_number " + std::to_string(first) + " -i " +
                            host::shellWord(dir + "/frame_%04d.png") + " -frames:v " + std::to_string(count) + " " +
                            codec + " " + host::shellWord(file);
    std::FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        std::fprintf(stderr, "ondara: --movie: cannot run ffmpeg\n");
        return false;
    }
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        // Of the progress keys only the frame count is used: "frame=12" gives 12.
        if (std::strncmp(line, "frame=", 6) != 0) continue;
        const int done = std::atoi(line + 6);
        std::fprintf(stderr, "\rencoding %s: frame %d of %d", file.c_str(), done, count);
        std::fflush(stderr);
    }
    // This is a wait status, not the bare exit code: on Linux an exit code of 1 shows as 256.
    const int status = pclose(p);
    std::fprintf(stderr, "\n");
    if (status != 0) {
        std::fprintf(stderr, "ondara: --movie %s: ffmpeg failed (status %d)\n", file.c_str(), status);
        return false;
    }
    std::printf("movie: %s, %d frames\n", file.c_str(), count);
    return true;
#endif
}

} // namespace movie
