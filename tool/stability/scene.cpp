/*
 * Gathers what the stability analysis needs from a scene and tests computed heights against a
 * limit. loadedSettings and sceneFacts supply the input side; checkPoints judges points held in
 * memory, while SurfaceWatch judges records read from a growing file. Both report a Divergence,
 * which describeDivergence turns into text. SurfaceWatch keeps its place as a count of records
 * read, so repeated calls to look() carry on where the last one ended, until a divergence or a
 * mismatching file ends the watch for good.
 */
#include "tool/stability/scene.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "cache/byte_order.h"
#include "host/handler.h"
#include "host/numbers.h"
#include "tool/file_offsets.h"

namespace stability {

namespace {

// Opened so that the file may be renamed or removed while it is held:
// Windows refuses both while a handle not shared for deletion is open.
std::FILE *openShared(const std::string &path) {
#ifdef _WIN32
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Ownership moves up one layer at a time: once this succeeds the descriptor owns the handle,
    // and after _fdopen the stream owns the descriptor. Each failure path therefore closes just
    // the outermost layer obtained so far.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

} // namespace

bool loadedSettings(const host::ModuleFile &module, const host::Scene &scene, const host::Item &item,
                    FluidSettings &out, std::vector<host::Message> &messages, std::string &error) {
    // Loading settings asks nothing of the scene but the item itself: a host
    // of that one item, without its points, so that a scene of many objects
    // beside a large one is not copied once for each of them.
    host::Scene one;
    one.fps = scene.fps;
    one.screenWidth = scene.screenWidth;
    one.screenHeight = scene.screenHeight;
    one.firstFrame = scene.firstFrame;
    one.lastFrame = scene.lastFrame;
    one.path = scene.path;
    host::Item only;
    only.name = item.name;
    only.position = item.position;
    only.scale = item.scale;
    only.displacement = item.displacement;
    one.items.push_back(std::move(only));
    host::Host h(one);
    host::Handler handler(h, module, "WK_Ondara");
    if (!handler.found()) {
        error = "the module has no DisplacementHandler WK_Ondara";
        return false;
    }
    if (handler.activate(3) != 0) {
        error = "the module refused to activate WK_Ondara";
        return false;
    }
    const char *createError = nullptr;
    host::Instance inst = handler.create(h.itemId(item.name), &createError);
    if (!inst) {
        error = item.name + ": create failed" + (createError ? std::string(": ") + createError : std::string());
        return false;
    }
    // An item without settings lines keeps the state the instance was created with, and that is
    // what save() then returns.
    if (item.displacement && item.displacement->settings) inst.load(*item.displacement->settings);
    const std::vector<std::string> lines = inst.save();
    // Handed over before parsing, so the caller gets the messages even when the saved block cannot
    // be read. The earlier failure returns leave `messages` untouched.
    messages.insert(messages.end(), h.messages().begin(), h.messages().end());
    return parseSavedBlock(lines, out, error);
}

SceneFacts sceneFacts(const host::Scene &scene, const host::Item &item, const FluidSettings &s, int a, int b) {
    SceneFacts f;
    f.fps = scene.fps;
    f.firstVisited = a;
    f.lastVisited = b;
    f.pointCount = item.pointCount();
    f.hasPoints = f.pointCount > 0;
    for (std::size_t k = 0; k < f.pointCount; ++k) {
        const double x = item.points[3 * k], z = item.points[3 * k + 2];
        // The first point seeds the bounds. Starting from zero would stretch them to the origin:
        // points with x from 5 to 9 must give 5..9, not 0..9.
        if (k == 0) {
            f.pointMinX = f.pointMaxX = x;
            f.pointMinZ = f.pointMaxZ = z;
        }
        f.pointMinX = std::min(f.pointMinX, x);
        f.pointMaxX = std::max(f.pointMaxX, x);
        f.pointMinZ = std::min(f.pointMinZ, z);
        f.pointMaxZ = std::max(f.pointMaxZ, z);
    }
    // The module compares the first bytes of each name with Prefix.
    double scale = 0.0;
    for (const auto &it : scene.items) {
        if (it.name.compare(0, std::strlen(s.Prefix), s.Prefix) != 0) continue;
        // Matches past kMaxEffectors are still counted, so effectorMatches can exceed it, but
        // their scales have no part in the maximum.
        if (++f.effectorMatches > kMaxEffectors) continue;
        for (const auto &k : it.scale.keys) scale = std::max(scale, std::fabs(k.value[0]));
    }
    f.largestScaleX = f.effectorMatches > 0 ? scale : 1.0;
    return f;
}

std::string describeDivergence(const std::string &item, const Divergence &d, double limit) {
    std::string what = d.nonFinite ? std::string("the surface is no longer a number")
                                   : "the surface reached a height of " + num(d.largest) + ", past " + num(limit);
    return item + ": frame " + std::to_string(d.frame) + ": " + what;
}

// Non-finite heights set a flag and stay out of `largest`, which remains a usable number. The sign
// is dropped and the limit itself still passes: with a limit of 10, a height of -10 is accepted
// and -12 is returned as 12.
std::optional<Divergence> checkPoints(const std::vector<host::Vec3> &points, int frame, double limit) {
    Divergence d;
    d.frame = frame;
    for (const auto &p : points) {
        const double y = std::fabs(p[1]);
        if (!std::isfinite(y))
            d.nonFinite = true;
        else
            d.largest = std::max(d.largest, y);
    }
    if (d.nonFinite || d.largest > limit) return d;
    return std::nullopt;
}

SurfaceWatch::SurfaceWatch(std::string path, const FluidSettings &s, double limit)
    : path_(std::move(path)), gridX_(s.GridX), gridZ_(s.GridZ), firstFrame_(s.FirstFrame), lastFrame_(s.LastFrame),
      limit_(limit) {
    // Negative grid sizes become 0 before the unsigned cast, which would otherwise turn them into
    // huge counts; a zero product then switches the watch off.
    const std::uint64_t points = std::uint64_t(std::max(gridX_, 0)) * std::uint64_t(std::max(gridZ_, 0));
    recordBytes_ = cache::surfaceRecordBytes(gridX_, gridZ_);
    // A record that does not fit in memory is not watched.
    if (points == 0 || points > (std::uint64_t(1) << 26)) ignored_ = true;
}

SurfaceWatch::~SurfaceWatch() { close(); }

// May be called repeatedly. records_ is kept, so a later look() resumes after the records already
// read.
void SurfaceWatch::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

void SurfaceWatch::look() {
    if (ignored_ || diverged_) return;
    const std::uint64_t header = cache::kSurfaceHeaderBytes;
    if (!file_) {
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(path_, ec);
        // A file that is absent or still lacks one whole record is no mismatch; the next look()
        // tries again.
        if (ec || size < header + recordBytes_) return;
        file_ = openShared(path_);
        if (!file_) return;
        unsigned char head[std::uint64_t(cache::kSurfaceHeaderBytes)];
        if (std::fread(head, 1, sizeof head, file_) != sizeof head) return close();
        const cache::SurfaceHeader h = cache::decodeSurfaceHeader(head);
        if (h.version != cache::kSurfaceVersion || h.gridX != gridX_ || h.gridZ != gridZ_ ||
            h.firstFrame != firstFrame_ || h.lastFrame != lastFrame_) {
            // Unlike the short read above, a header that disagrees is final: every later look()
            // returns at once.
            ignored_ = true;
            return close();
        }
    }
    std::uint64_t size = 0;
    if (!files::lengthOf(file_, size) || size < header + (records_ + 1) * recordBytes_) return;
    // The position comes from the record count, not from the stream, so reading resumes correctly
    // after a reopening or a short read.
    if (!files::seekTo(file_, header + records_ * recordBytes_)) return;
    buffer_.resize(std::size_t(recordBytes_));
    // The division drops a record still being written: two and a half records after the header
    // count as 2.
    const std::uint64_t available = (size - header) / recordBytes_;
    while (records_ < available) {
        if (std::fread(buffer_.data(), 1, std::size_t(recordBytes_), file_) != recordBytes_) return;
        const std::int32_t frame = bytes::getInt32(buffer_.data());
        // Records must be consecutive, starting at the first frame or at 0 if that is negative.
        // With firstFrame_ -5, the third record (records_ is 2) must carry frame 2.
        if (frame != std::max(firstFrame_, 0) + std::int64_t(records_)) {
            ignored_ = true;
            return close();
        }
        // Counted before its heights are judged, so recordsRead() includes the diverging record;
        // PrecalcGuard::finish() relies on this when it computes how much of the file to keep.
        ++records_;
        Divergence d;
        d.frame = frame;
        // Heights are 8-byte doubles after the 4-byte frame number. A 20-byte record gives k = 0
        // and 8, reading at offsets 4 and 12.
        for (std::uint64_t k = 0; k + 4 < recordBytes_; k += 8) {
            const double v = std::fabs(bytes::getDouble(buffer_.data() + 4 + k));
            if (!std::isfinite(v))
                d.nonFinite = true;
            else
                d.largest = std::max(d.largest, v);
        }
        if (d.nonFinite || d.largest > limit_) {
            // Records beyond this one stay unread even if available: with five present and the
            // third diverging, records_ stops at 3.
            diverged_ = d;
            return;
        }
    }
}

} // namespace stability
