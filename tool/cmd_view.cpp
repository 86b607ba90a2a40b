// `ondara view SCENE [--object NAME] [--frames A:B] [--stride K] [-o FILE]
// [--max-mb N] [--serve [--port P]]`: an interactive 3D preview of the
// scene in the browser (tool/viewer/). The fluid surface comes from its
// surface file when the object plays one back, else from a live run; the
// splash particles always from a run through the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "cache/surface_file.h"
#include "host/numbers.h"
#include "tool/atomic_file.h"
#include "tool/commands.h"
#include "tool/settings_lines.h"
#include "tool/session.h"
#include "tool/stability/scene.h"
#include "tool/viewer/frames.h"
#include "tool/viewer/page.h"

#ifdef ONDARA_HAVE_HTTPLIB
#include <httplib.h>
#include <csignal>
#include <pthread.h>
#include <thread>
#endif

namespace {

// Defaults here are what the runner sees when an option is left out. An empty object means the
// first fluid item, and empty frames keep the range of the scene. setupView keeps the struct in a
// shared pointer, because CLI11 writes into these fields after setupView has returned and the
// runner reads them later still.
struct ViewOptions {
    std::string scene;
    std::string object;
    std::string frames;
    int stride = 1;
    std::string out = "view.html";
    int maxMb = 100;
    bool serve = false;
    int port = 8080;
};

// Megabytes with one decimal, in integers: no text conversion of doubles.
std::string megabytes(std::uint64_t bytes) {
    // Adding half of 100000 rounds to the nearest tenth: 1250000 bytes give 1300000 / 100000 = 13,
    // printed as "1.3 MB". A megabyte is 1000000 bytes here, the same unit as the --max-mb test.
    const std::uint64_t tenths = (bytes + 50000) / 100000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

// The node of every point of a full X-Z grid (in any order), or false.
bool gridOf(const std::vector<float> &points, int &nx, int &nz, std::vector<std::int32_t> &node, double bounds[4]) {
    // The input is a flat run of x, y, z triples, so point k starts at 3 * k; Y plays no part in
    // finding the grid.
    const std::size_t n = points.size() / 3;
    std::vector<float> xs, zs;
    for (std::size_t k = 0; k < n; ++k) {
        xs.push_back(points[3 * k]);
        zs.push_back(points[3 * k + 2]);
    }
    // The sorted distinct coordinates become the columns and rows. Values are compared exactly, so
    // two X values that differ only by rounding make two columns, and the count test below then
    // normally fails.
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    // At least two columns and two rows are needed to span a cell, and a full grid has exactly
    // columns times rows points.
    if (n < 4 || xs.size() < 2 || zs.size() < 2 || xs.size() * zs.size() != n) return false;
    node.assign(n, -1);
    std::vector<bool> taken(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        const auto ix = std::lower_bound(xs.begin(), xs.end(), points[3 * k]) - xs.begin();
        const auto iz = std::lower_bound(zs.begin(), zs.end(), points[3 * k + 2]) - zs.begin();
        // Rows run along X: with 3 columns, the point at ix 2, iz 1 gets node 1 * 3 + 2 = 5.
        const std::size_t at = std::size_t(iz) * xs.size() + std::size_t(ix);
        // The count test alone lets a doubled point hide a missing one: (0,0), (0,0), (0,1), (1,1)
        // has 2 columns, 2 rows and 4 points, yet no (1,0). Once no node is taken twice, n points
        // on n nodes fill them all.
        if (taken[at]) return false;
        taken[at] = true;
        node[k] = std::int32_t(at);
    }
    nx = int(xs.size());
    nz = int(zs.size());
    // Callers rely on this order: lowest X, highest X, lowest Z, highest Z.
    bounds[0] = xs.front();
    bounds[1] = xs.back();
    bounds[2] = zs.front();
    bounds[3] = zs.back();
    return true;
}

// The records of a surface file: frame number -> record index. False with
// the reason when it is not a readable surface file of that grid.
bool indexSurfaceFile(const std::string &path, int gridX, int gridZ, std::vector<std::pair<int, std::int64_t>> &records,
                      std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    cache::SurfaceHeader h;
    if (cache::readSurfaceHeader(f, gridX, gridZ, &h) != CacheStatus::Ok) {
        std::fclose(f);
        error = path + " is not a surface file of a " + std::to_string(gridX) + " x " + std::to_string(gridZ) + " grid";
        return false;
    }
    std::vector<double> values(std::size_t(gridX) * std::size_t(gridZ));
    std::int32_t frame = 0;
    // Each record is read in full, but only its frame number is kept, paired with its position
    // counted from 0. The first failed read ends the loop without an error, so a file with a
    // header and no records gives an empty list and true; setupView reports a frame it needs and
    // cannot find.
    for (std::int64_t k = 0; cache::readSurfaceRecord(f, values.size(), &frame, values.data()); ++k)
        records.emplace_back(frame, k);
    std::fclose(f);
    return true;
}

} // namespace

// The returned runner works in stages: check the options and the scene, pick the fluid and where
// its heights come from, run the frames while onFrame fills view.frames, pass over those frames
// for the height range, then write one page or serve it. Failures that need no simulation are
// reported before the session starts. Both outputs end with the status of the session, so an error
// box during the run still shows in the exit status.
CommandRun setupView(CLI::App &command) {
    auto o = std::make_shared<ViewOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    command.add_option("--object", o->object, "The fluid object to show (default: the first)")->type_name("NAME");
    command.add_option("--frames", o->frames, "Frames to show, A:B (default: the scene's frames)")->type_name("A:B");
    // The lower limit of 1 matters: onFrame takes a remainder by the stride.
    command.add_option("--stride", o->stride, "Show every K-th frame")->type_name("K")->check(CLI::Range(1, 1 << 20));
    command.add_option("-o", o->out, "The page to write")->type_name("FILE.html")->capture_default_str();
    command.add_option("--max-mb", o->maxMb, "Refuse pages larger than this")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 1 << 20));
    command.add_flag("--serve", o->serve, "Serve the page on 127.0.0.1 and stream the frames instead of writing it");
    command.add_option("--port", o->port, "Port for --serve (0: any free one)")
        ->type_name("P")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    return [o](Tool &tool) {
        host::Scene hs;
        if (!tool.readScene(o->scene, hs)) return 2;
        // The scene's range is the default; parseFrameRange replaces both ends when --frames is
        // given.
        int a = hs.firstFrame, b = hs.lastFrame;
        std::string error;
        if (!o->frames.empty() && !parseFrameRange(o->frames, a, b, error)) return tool.usage(error);
        if (!o->serve) {
            // The output path is checked against the scene's files before the module is loaded, so
            // a refusal does not cost a whole run. With --serve no page is written and the check
            // does not apply.
            const std::string refused = outputs::refusal(o->out, "-o", outputs::sceneFiles(hs));
            if (!refused.empty()) {
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                return 1;
            }
        }
        if (!tool.loadModule()) return 2;
#ifndef ONDARA_HAVE_HTTPLIB
        if (o->serve) return tool.usage("view --serve: this build has no HTTP server (cpp-httplib)");
#endif
        std::string threeJs, orbitJs;
        if (!viewer::readLibraries(threeJs, orbitJs, error)) return tool.usage(error);

        const host::Item *fluid = nullptr;
        // Without --object the test on fluid keeps the first match. With it the name must match,
        // and the loop does not stop early, so the last of several items with one name is taken.
        for (const auto &item : hs.items)
            if (item.displacement && item.displacement->server == "WK_Ondara" &&
                (o->object.empty() ? !fluid : item.name == o->object))
                fluid = &item;
        if (!o->object.empty() && !fluid) return tool.usage("the scene has no fluid object \"" + o->object + "\"");
        // A scene without a fluid can still be shown if it has a splash object; the view then has
        // particles but no surface, and fluid stays null through the rest of the runner.
        if (!fluid && std::none_of(hs.items.begin(), hs.items.end(), [](const host::Item &item) {
                return item.displacement && item.displacement->server == "WK_Brisel";
            }))
            return tool.usage(o->scene + ": no fluid or splash object to show");

        viewer::Scene view;
        view.title = o->scene;
        view.fps = hs.fps;
        std::string prefix;
        // Filled only when the fluid plays back its surface file; the node map below is filled
        // only for a live surface.
        std::vector<std::pair<int, std::int64_t>> records;
        std::vector<std::int32_t> node; // live: point -> grid node
        if (fluid) {
            view.surfaceName = fluid->name;
            stability::FluidSettings s;
            std::vector<host::Message> boxes;
            if (!stability::loadedSettings(tool.module, hs, *fluid, s, boxes, error)) return tool.usage(error);
            prefix = s.Prefix;
            // In playback the grid size and bounds come from the loaded settings, since the file
            // is read as GridX by GridZ values. A live surface takes them from the item's own
            // points instead. From here on, a view.surfaceFile that is not empty is what marks
            // playback, both in onFrame and after the run.
            if ((s.Flags & kFlagPlayback) != 0) {
                if (!indexSurfaceFile(s.SurfaceFilename, s.GridX, s.GridZ, records, error))
                    return tool.usage(fluid->name + " plays back its surface file, but " + error);
                view.source = "surface file " + std::string(s.SurfaceFilename);
                view.surfaceFile = s.SurfaceFilename;
                view.nx = s.GridX;
                view.nz = s.GridZ;
                view.minX = s.MinX;
                view.maxX = s.MaxX;
                view.minZ = s.MinZ;
                view.maxZ = s.MaxZ;
            } else {
                double bounds[4];
                if (!gridOf(fluid->points, view.nx, view.nz, node, bounds))
                    return tool.usage(fluid->name +
                                      ": its points do not form a full X-Z grid, so there is no mesh to show");
                view.source = "live run";
                view.minX = bounds[0];
                view.maxX = bounds[1];
                view.minZ = bounds[2];
                view.maxZ = bounds[3];
            }
        }
        // Effectors are the items without a displacement whose names start with the fluid's
        // prefix. An empty prefix matches every such item, and a name shorter than the prefix
        // never matches.
        std::vector<const host::Item *> effectors;
        if (fluid)
            for (const auto &item : hs.items)
                if (!item.displacement && item.name.compare(0, prefix.size(), prefix) == 0) effectors.push_back(&item);

        // The run: splash particles (and a live surface) of the frames kept.
        std::fprintf(stderr, "ondara: running frames %d to %d\n", a, b);
        Session session(tool, hs); // a copy: fluid and effectors point into hs
        session.progressName = "view";
        std::map<std::string, double> hideY;
        session.onFrame = [&](int f, const host::Item &item, host::Instance &inst,
                              const std::vector<host::Vec3> &points) {
            // The stride counts from the first frame, not from 0: --frames 10:20 --stride 4 keeps
            // 10, 14 and 18. The subtraction is done in 64 bits because a negative first frame
            // could overflow an int.
            if ((std::int64_t(f) - a) % o->stride != 0) return;
            // The callback gets one item at a time, so the first item of a frame creates the entry
            // and later ones add to it. This needs the calls for one frame to follow each other
            // directly.
            if (view.frames.empty() || view.frames.back().number != f) {
                viewer::Frame fr;
                fr.number = f;
                fr.time = double(f) / hs.fps;
                for (const host::Item *e : effectors) {
                    // Each effector adds three numbers in the order of the effectors list, taken
                    // at the time of this frame.
                    const host::Vec3 p = e->position.at(fr.time, hs.fps);
                    fr.effectors.insert(fr.effectors.end(), p.begin(), p.end());
                }
                view.frames.push_back(std::move(fr));
            }
            viewer::Frame &fr = view.frames.back();
            // During playback the fluid's points are ignored, and the frame gets a record index
            // after the run instead.
            if (fluid && item.name == fluid->name && view.surfaceFile.empty()) {
                fr.heights.assign(std::size_t(view.nx) * std::size_t(view.nz), 0.0);
                // The points arrive in item order; node moves each Y to its place in the
                // row-by-row grid that gridOf found.
                for (std::size_t k = 0; k < points.size() && k < node.size(); ++k)
                    fr.heights[std::size_t(node[k])] = points[k][1];
            } else if (item.displacement->server == "WK_Brisel") {
                // HideY is read from the instance once per splash object, at its first kept frame,
                // and reused after that. Text that is not a number gives minus infinity, so no
                // finite particle is hidden.
                auto it = hideY.find(item.name);
                if (it == hideY.end()) {
                    const std::string v = settingValue(inst.save(), "HideY");
                    double y = 0.0;
                    it = hideY.emplace(item.name, host::parseWholeDouble(v, y) ? y : -INFINITY).first;
                }
                for (const auto &p : points)
                    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && p[1] > it->second)
                        fr.particles.insert(fr.particles.end(), p.begin(), p.end());
            }
        };
        // A failed run returns at least 2: a session status of 0 or 1 is raised to 2, while a
        // larger one such as 130 passes through.
        if (!session.run(a, b, "", true)) return std::max(2, session.finish());
        if (!view.surfaceFile.empty())
            for (auto &fr : view.frames) {
                // Only the frames kept by the stride are looked up, so gaps between them do no
                // harm. If a frame number occurs twice in the file, the first record is used.
                auto it =
                    std::find_if(records.begin(), records.end(), [&](const auto &r) { return r.first == fr.number; });
                if (it == records.end())
                    return tool.usage(view.surfaceFile + " has no frame " + std::to_string(fr.number) +
                                      "; choose frames it holds with --frames A:B");
                fr.record = it->second;
            }
        if (view.frames.empty()) return tool.usage("no frames to show");

        // The colour scale: the whole run's height range.
        viewer::HeightSource source(view);
        std::vector<std::string> chunks;
        std::vector<double> heights;
        // The first frame with heights sets both ends of the range, so the initial values of low
        // and high never widen it. Frames with no heights leave it alone.
        bool any = false;
        std::uint32_t first = 0;
        for (std::size_t k = 0; k < view.frames.size(); ++k) {
            if (!source.heights(view.frames[k], heights, error)) return tool.usage(error);
            double lo, hi;
            viewer::finiteRange(heights.data(), heights.size(), 1, lo, hi);
            if (!heights.empty()) {
                view.low = any ? std::min(view.low, lo) : lo;
                view.high = any ? std::max(view.high, hi) : hi;
                any = true;
            }
            // For a written page each frame is encoded in this same pass, so its heights are read
            // once. A served page leaves chunks empty and encodes each frame on request. Only the
            // first frame fills the checksum printed at the end.
            if (!o->serve)
                chunks.push_back(
                    viewer::base64(viewer::encodeFrame(view, view.frames[k], heights, k == 0 ? &first : nullptr)));
        }
        const int status = session.finish();

        if (!o->serve) {
            const std::string html = viewer::page(view, threeJs, orbitJs, &chunks);
            // Refused as a file that would not fit is: 1, not a bad usage.
            if (html.size() > std::uint64_t(o->maxMb) * 1000000u) {
                // Called for its message only; its return value of 2 is dropped.
                tool.usage("the page would be " + megabytes(html.size()) + ", past the limit of " +
                           std::to_string(o->maxMb) +
                           " MB: show fewer frames (--frames A:B, --stride K) or raise the limit (--max-mb N)");
                return 1;
            }
            if (!outputs::writeWhole(
                    o->out,
                    [&html](std::FILE *f) { return std::fwrite(html.data(), 1, html.size(), f) == html.size(); },
                    error))
                return tool.usage(error);
            // Said once the page is there: a refused or failed page is not.
            std::printf("%s: %zu frames, %s\n", o->out.c_str(), view.frames.size(), megabytes(html.size()).c_str());
            std::printf("frame %d checksum %s; open %s in a browser\n", view.frames.front().number,
                        viewer::hex32(first).c_str(), o->out.c_str());
            return status;
        }
#ifdef ONDARA_HAVE_HTTPLIB
        // The null pointer stands in for the embedded frames, which go out through the /frame/
        // route below.
        const std::string html = viewer::page(view, threeJs, orbitJs, nullptr);
        // httplib answers requests on several threads, and they share the one HeightSource, so
        // reading goes one request at a time. The buffers h and why belong to each request.
        std::mutex reading;
        httplib::Server server;
        auto pageHandler = [&](const httplib::Request &, httplib::Response &res) {
            res.set_content(html, "text/html; charset=utf-8");
        };
        server.Get("/", pageHandler);
        server.Get("/index.html", pageHandler);
        // The number is a position in view.frames, not a scene frame: after --frames 10:20
        // --stride 4, /frame/1 is frame 14. The limit of nine digits keeps stoul from overflowing,
        // as 999999999 fits in 32 bits.
        server.Get(R"(/frame/([0-9]{1,9}))", [&](const httplib::Request &req, httplib::Response &res) {
            const unsigned long k = std::stoul(req.matches[1].str());
            if (k >= view.frames.size()) {
                res.status = 404;
                return;
            }
            std::string why;
            std::vector<double> h;
            std::lock_guard<std::mutex> lock(reading);
            if (!source.heights(view.frames[k], h, why)) {
                res.status = 500;
                res.set_content(why, "text/plain");
                return;
            }
            res.set_content(viewer::encodeFrame(view, view.frames[k], h), "application/octet-stream");
        });
        // Ctrl-C: the main thread waits for SIGINT and stops the server.
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // The signals must be blocked before any server thread starts, because new threads inherit
        // the mask. Otherwise a signal could end the process through its default action instead of
        // waiting for sigwait.
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        int port = o->port;
        // Both ways of binding end in one test, with -1 for failure. Binding happens on the main
        // thread before listening starts, so a busy port is reported here, and the address printed
        // below holds the real port even for --port 0.
        if (port == 0)
            port = server.bind_to_any_port("127.0.0.1");
        else if (!server.bind_to_port("127.0.0.1", port))
            port = -1;
        if (port < 0) return tool.usage("cannot listen on 127.0.0.1:" + std::to_string(o->port));
        std::thread listening([&] { server.listen_after_bind(); });
        std::printf("serving %zu frames at http://127.0.0.1:%d/ (Ctrl-C stops)\n", view.frames.size(), port);
        // The main thread blocks next, so without the flush the address could sit in the buffer
        // when standard output is a pipe.
        std::fflush(stdout);
        int sig = 0;
        sigwait(&stop, &sig);
        // Stop comes first, as it makes listen_after_bind return and lets the join finish. The
        // join must come before the runner returns, because the handlers refer to its local
        // variables.
        server.stop();
        listening.join();
        std::printf("stopped\n");
        return status;
#else
        return 2;
#endif
    };
}
