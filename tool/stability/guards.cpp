#include "tool/stability/guards.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cache/byte_order.h"
#include "cache/surface_file.h"
#include "cache/velocity_file.h"
#include "fluid/output_file.h"
#include "host/handler.h"
#include "host/numbers.h"
#include "tool/warnings.h"

namespace stability {

namespace {

constexpr const char *kStatusTitle = "Precalculation Status";
constexpr const char *kSurfaceOpenError = "Ondara: Error opening surface file";
constexpr const char *kAbortedInfo = "Precalculation aborted";
// A stopped run's files go beside the files it would have replaced.
constexpr const char *kKeptSuffix = ".~ondara-kept";
constexpr const char *kDivergedSuffix = ".diverged";

void warn(const std::string &item, const std::string &text) {
    if (warnings::quiet()) return;
    std::fprintf(stderr, "ondara: warning: %s: %s\n", item.c_str(), text.c_str());
}

// The frames after `last` cut from a stopped run's files: the watch may see
// a frame a little after it was computed (the module writes large grids on
// a thread of its own), and the run then stops a frame or two after the
// diverging one. False when a file could not be cut.
bool cutSurface(const std::string &path, std::uint64_t keep) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size <= keep) return !ec;
    std::filesystem::resize_file(path, keep, ec);
    return !ec;
}

bool cutVelocities(const std::string &path, int last) {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    const std::uint64_t header = cache::kVelocityHeaderBytes, event = cache::kVelocityEventBytes;
    if (size < header) return true;
    std::ifstream in(path, std::ios::binary);
    // Events come frame by frame: the later frames' are at the end.
    std::uint64_t events = (size - header) / event;
    unsigned char raw[4];
    while (events > 0) {
        in.seekg(std::streamoff(header + (events - 1) * event));
        if (!in.read(reinterpret_cast<char *>(raw), sizeof raw)) return false;
        if (bytes::getInt32(raw) <= last) break;
        --events;
    }
    in.close();
    if (header + events * event == size) return true;
    std::filesystem::resize_file(path, header + events * event, ec);
    return !ec;
}

} // namespace

PrecalcGuard::PrecalcGuard(host::Host &host, const host::Item &item, host::Instance &inst, bool force)
    : host_(host), name_(item.name), force_(force) {
    FluidSettings s;
    std::string error;
    if (!parseSavedBlock(inst.save(), s, error)) {
        warn(name_, error + "; the run is not watched");
        return;
    }
    const SceneFacts facts = sceneFacts(host.scene(), item, s, host.scene().firstFrame, host.scene().lastFrame);
    const Report r = analyse(s, facts);
    limit_ = r.limit;
    const bool surface = (s.Flags & kFlagPrecalcSurface) != 0;
    for (const auto &w : r.precalcWarnings) warn(name_, w);
    if (!r.precalcWarnings.empty()) {
        if (!surface)
            warn(name_, "Precalculate Surface is off, so the run cannot be watched: it goes on even if the "
                        "surface diverges");
        else if (!force_)
            std::fprintf(stderr, "ondara: the run stops if the surface diverges; --force lets it go on\n");
    }
    std::fflush(stderr);
    if (!surface) return;
    // During the run the frames go to the temporary file beside the target.
    OutputFile out;
    const bool resolved = resolveOutput(s.SurfaceFilename, out);
    watch_.emplace(resolved ? out.temp : std::string(s.SurfaceFilename) + kTempSuffix, s, limit_);
    surface_ = resolved ? out.target : std::string(s.SurfaceFilename);
    velocityFile_ = resolveOutput(s.VelocityFilename, out) ? out.target : std::string(s.VelocityFilename);
    if (s.Flags & kFlagRecordVelocities) velocity_ = velocityFile_;
    // A run the watch stops must not cost the previous files: each keeps a
    // second name, which takes no room and no time.
    if (!force_)
        for (const std::string &target : {surface_, velocityFile_}) {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(target, ec)) continue;
            const std::string second = target + kKeptSuffix;
            // A killed run's second name goes when it is only a name of the
            // target; else it may be the one copy of an older file.
            if (std::filesystem::exists(second, ec) && std::filesystem::equivalent(target, second, ec))
                std::filesystem::remove(second, ec);
            std::filesystem::create_hard_link(target, second, ec);
            if (ec)
                unkept_ = true;
            else
                kept_.emplace_back(target, second);
        }
    watching_ = true;
    host_.panels().onPoll = [this](const host::Panel &p) {
        // The first poll comes before the run opens its surface file.
        if (!watching_ || p.title != kStatusTitle || p.polls < 2) return true;
        for (const auto &m : host_.messages())
            if (m.first == kSurfaceOpenError) watching_ = false; // what is there is an older file
        if (!watching_) return true;
        watch_->look();
        if (watch_->diverged() && !force_) {
            stopped_ = true;
            return false;
        }
        return true;
    };
}

PrecalcGuard::~PrecalcGuard() {
    host_.panels().onPoll = nullptr;
    std::error_code ec;
    for (const auto &k : kept_) std::filesystem::remove(k.second, ec); // a name only
}

int PrecalcGuard::finish() {
    host_.panels().onPoll = nullptr;
    if (!watch_) return 0;
    if (watching_) watch_->look(); // the last frame's record comes after the last poll
    watch_->close();               // before the files are cut
    const auto &d = watch_->diverged();
    if (!d) return 0;
    const std::string what = describeDivergence(name_, *d, limit_);
    if (stopped_) {
        // Only the aborted run's own files, which it has put in place: a run
        // that failed left the old ones.
        bool placed = false;
        for (const auto &m : host_.messages())
            if (m.first == kAbortedInfo) placed = true;
        const std::uint64_t keep =
            std::uint64_t(cache::kSurfaceHeaderBytes) + watch_->recordsRead() * watch_->recordBytes();
        // The run's files go beside the targets, and the previous files, kept
        // under their second names, back in place; where one could not be
        // kept, the run's files stay where they are.
        const bool aside = placed && !unkept_;
        std::string surfaceAt = surface_, velocityAt = velocity_;
        if (aside) {
            for (const std::string &target : {surface_, velocityFile_}) {
                std::error_code ec;
                std::filesystem::rename(target, target + kDivergedSuffix, ec);
            }
            for (const auto &k : kept_) {
                std::error_code ec;
                std::filesystem::rename(k.second, k.first, ec);
            }
            kept_.clear();
            surfaceAt += kDivergedSuffix;
            if (!velocityAt.empty()) velocityAt += kDivergedSuffix;
        }
        if (placed && (!cutSurface(surfaceAt, keep) || (!velocityAt.empty() && !cutVelocities(velocityAt, d->frame))))
            warn(name_, "the frames after frame " + std::to_string(d->frame) + " could not be cut from its files");
        std::fprintf(stderr, "ondara: stopped: %s; %s holds the frames up to it%s\n", what.c_str(), surfaceAt.c_str(),
                     aside ? " (the run's files end in .diverged; the files from before the run are as they were)"
                           : "");
        return 1;
    }
    std::fprintf(stderr, "ondara: warning: %s%s\n", what.c_str(), force_ ? " (--force went on)" : "");
    return force_ ? 0 : 1;
}

RunGuard::RunGuard(const host::ModuleFile &module, const host::Scene &scene, int a, int b, bool force) : force_(force) {
    bool any = false;
    for (const auto &item : scene.items) {
        if (!item.displacement || item.displacement->server != "WK_Ondara") continue;
        FluidSettings s;
        std::vector<host::Message> boxes; // the run's own load shows them
        std::string error;
        if (!loadedSettings(module, scene, item, s, boxes, error)) {
            warn(item.name, error + "; not watched");
            continue;
        }
        const Report r = analyse(s, sceneFacts(scene, item, s, a, b));
        limits_.emplace_back(item.name, r.limit);
        for (const auto &w : r.liveWarnings) warn(item.name, w);
        any = any || !r.liveWarnings.empty();
    }
    if (any && !force_) std::fprintf(stderr, "ondara: the run stops if a surface diverges; --force lets it go on\n");
    std::fflush(stderr);
}

bool RunGuard::frame(int f, const host::Item &item, const std::vector<host::Vec3> &points) {
    if (diverged_) return !stopped_;
    for (const auto &[name, limit] : limits_) {
        if (name != item.name) continue;
        if (auto d = checkPoints(points, f, limit)) {
            diverged_.emplace(name, *d);
            stopped_ = !force_;
            return !stopped_;
        }
    }
    return true;
}

int RunGuard::finish() {
    if (!diverged_) return 0;
    double limit = 0.0;
    for (const auto &[name, l] : limits_)
        if (name == diverged_->first) limit = l;
    const std::string what = describeDivergence(diverged_->first, diverged_->second, limit);
    if (stopped_) {
        // Items before it in the scene have written that frame.
        std::fprintf(stderr, "ondara: stopped: %s; %s's frame %d and every later frame were not written\n",
                     what.c_str(), diverged_->first.c_str(), diverged_->second.frame);
        return 1;
    }
    std::fprintf(stderr, "ondara: warning: %s (--force went on)\n", what.c_str());
    return 0;
}

} // namespace stability
