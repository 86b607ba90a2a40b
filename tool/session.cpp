#include "tool/session.h"

#include <cstdio>
#include <filesystem>

#include "host/numbers.h"
#include "tool/atomic_file.h"

Session::Session(Tool &tool, host::Scene scene) : host(std::move(scene)), tool_(tool) { tool.attach(host); }

host::Item *Session::displacedItem(const std::string &name, const std::string &server) {
    host::Item *it = host.scene().find(name);
    if (!it) {
        tool_.usage("the scene has no item \"" + name + "\"");
        return nullptr;
    }
    if (!it->displacement) {
        tool_.usage("item \"" + name + "\" has no displacement");
        return nullptr;
    }
    if (!server.empty() && it->displacement->server != server) {
        tool_.usage("item \"" + name + "\" is displaced by " + it->displacement->server + ", not " + server);
        return nullptr;
    }
    return it;
}

host::Handler *Session::handler(const std::string &server) {
    auto found = handlers_.find(server);
    if (found != handlers_.end()) return found->second.get();
    if (!tool_.loadModule()) return nullptr;
    auto h = std::make_unique<host::Handler>(host, tool_.module, server);
    if (!h->found()) {
        tool_.usage("the module has no " + std::string(host::kHandlerClass) + " " + server);
        return nullptr;
    }
    const int code = h->activate(3);
    if (code != ACTIVATE_OK) {
        tool_.usage(std::string(host::kHandlerClass) + " " + server + " refused activation with code " +
                    std::to_string(code));
        return nullptr;
    }
    return (handlers_[server] = std::move(h)).get();
}

host::Instance Session::instance(const host::Item &item) {
    host::Handler *h = handler(item.displacement->server);
    if (!h) return {};
    const char *error = nullptr;
    host::Instance inst = h->create(host.itemId(item.name), &error);
    if (!inst) {
        tool_.usage(item.name + ": create failed" + (error ? std::string(": ") + error : std::string()));
        return {};
    }
    if (item.displacement->settings) {
        const char *err = inst.load(*item.displacement->settings);
        if (err) std::fprintf(stderr, "ondara: %s: load: %s\n", item.name.c_str(), err);
    }
    return inst;
}

bool Session::options(const host::Item &item, host::Instance &inst) {
    if (!tool_.loadModule()) return false;
    const std::string &server = item.displacement->server;
    if (!tool_.module.find(host::kInterfaceClass, server)) {
        tool_.usage("the module has no " + std::string(host::kInterfaceClass) + " " + server);
        failed_ = true;
        return false;
    }
    const int code = host::activateInterface(host, tool_.module, server, inst.get(), 2);
    bool ok = true;
    for (const auto &p : host.panels().problems()) {
        std::fprintf(stderr, "ondara: %s\n", p.c_str());
        ok = false;
    }
    if (host.panels().pending() > 0) {
        std::fprintf(stderr, "ondara: %lu panel action(s) left over after the panel closed\n",
                     static_cast<unsigned long>(host.panels().pending()));
        ok = false;
    }
    if (code != ACTIVATE_OK) {
        std::fprintf(stderr, "ondara: %s %s answered %d\n", host::kInterfaceClass, server.c_str(), code);
        ok = false;
    }
    host.panels().clearScript();
    if (!ok) failed_ = true;
    return ok;
}

void Session::keepSettings(host::Item &item, host::Instance &inst) {
    item.displacement->settings = inst.save();
}

namespace {

// A grid's cells as quads facing +Y, or the input's faces; nothing for a
// topology that does not fit the points (a grid whose counts are not theirs).
void writeFaces(std::FILE *f, const host::Topology &t, std::size_t points) {
    std::string line;
    if (t.gridX > 1 && t.gridZ > 1 && std::size_t(t.gridX) * std::size_t(t.gridZ) == points) {
        const std::uint64_t nx = std::uint64_t(t.gridX);
        for (std::uint64_t j = 0; j + 1 < std::uint64_t(t.gridZ); ++j)
            for (std::uint64_t i = 0; i + 1 < nx; ++i) {
                const std::uint64_t k = j * nx + i + 1;
                line = "f " + std::to_string(k) + " " + std::to_string(k + nx) + " " + std::to_string(k + nx + 1) +
                       " " + std::to_string(k + 1) + "\n";
                std::fputs(line.c_str(), f);
            }
        return;
    }
    for (std::uint32_t c : t.faceCorners)
        if (c >= points) return;
    std::size_t at = 0;
    for (std::uint32_t n : t.faceSizes) {
        line = "f";
        for (std::uint32_t k = 0; k < n && at < t.faceCorners.size(); ++k)
            line += " " + std::to_string(std::uint64_t(t.faceCorners[at++]) + 1);
        std::fputs((line + "\n").c_str(), f);
    }
}

} // namespace

bool writeObj(const std::string &path, const std::vector<host::Vec3> &points, std::string &error,
              const host::Topology *faces, int digits) {
    return outputs::writeWhole(
        path,
        [&points, faces, digits](std::FILE *f) {
            static char buf[1 << 16];
            std::setvbuf(f, buf, _IOFBF, sizeof buf);
            for (const auto &p : points) {
                const std::string line = "v " + host::formatGeneral(p[0], digits) + " " +
                                         host::formatGeneral(p[1], digits) + " " + host::formatGeneral(p[2], digits) +
                                         "\n";
                std::fputs(line.c_str(), f);
            }
            if (faces) writeFaces(f, *faces, points.size());
            return true;
        },
        error);
}

namespace {

std::string fileName(const std::string &name, int frame) {
    // An item name is not a path: separators would leave the output folder.
    std::string n = name;
    for (char &c : n)
        if (c == '/' || c == '\\') c = '_';
    char num[16];
    std::snprintf(num, sizeof num, "_%04d.obj", frame);
    return n + num;
}

} // namespace

bool Session::run(int a, int b, const std::string &dir, bool quiet) {
    struct Running {
        const host::Item *item;
        host::Instance inst;
    };
    std::vector<Running> running;
    for (const auto &item : host.scene().items) {
        if (!item.displacement) continue;
        host::Instance inst = instance(item);
        if (!inst) {
            failed_ = true;
            return false;
        }
        running.push_back({&item, std::move(inst)});
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) {
        tool_.usage("cannot create " + dir + ": " + ec.message());
        failed_ = true;
        return false;
    }
    const std::vector<std::string> inputs = outputs::sceneInputs(host.scene());
    const double fps = host.scene().fps;
    const auto meter = tool_.meter(progressName, std::int64_t(b) - a + 1);
    for (int f = a; f <= b; ++f) {
        const double time = double(f) / fps;
        for (auto &r : running) {
            r.inst.newTime(f, time);
            const std::string path = (std::filesystem::path(dir) / fileName(r.item->name, f)).string();
            const std::vector<host::Vec3> points = r.inst.evaluate(r.item->points);
            if (keepGoing && !keepGoing(f, *r.item, points)) return false;
            if (onFrame) onFrame(f, *r.item, r.inst, points);
            if (dir.empty()) continue;
            const std::string refused = outputs::refusal(path, "output", inputs);
            if (!refused.empty()) {
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                refusedOutput = true;
                return false;
            }
            std::string error;
            if (!writeObj(path, points, error, obj.pointsOnly ? nullptr : &r.item->topology, obj.digits)) {
                tool_.usage(error);
                failed_ = true;
                return false;
            }
        }
        meter->update(std::int64_t(f) - a + 1);
        if (f == b) break; // b may be INT_MAX
    }
    meter->finish();
    if (!quiet && !dir.empty())
        for (auto &r : running)
            std::printf("%s: frames %d to %d in %s/%s\n", r.item->name.c_str(), a, b, dir.c_str(),
                        fileName(r.item->name, a).c_str());
    return true;
}

int Session::finish() { return failed_ ? 2 : refusedOutput ? 1 : tool_.finish(host); }
