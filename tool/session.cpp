/*
 * Drives a scene's displaced items through the module's handlers and writes the displaced points
 * as OBJ files. A handler is activated once per server name and kept in a map; instances created
 * from it are given their item's stored settings lines and can then be worked by a scripted
 * options panel or by the frame loop in run(). That loop makes every instance first, settles the
 * output names and folder, then checks, evaluates and writes one frame after another. What goes
 * wrong in options() and run() is kept in failed_ and refusedOutput, which finish() turns into the
 * exit code, so finish() belongs after all other calls.
 */
#include "tool/session.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "host/numbers.h"
#include "tool/atomic_file.h"
#include "tool/interrupt.h"
#include "tool/warnings.h"

// The host is built from the scene before the body hands it to the tool. tool_ is a reference, so
// the Tool has to outlive the Session.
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

// A handler enters the map only after it was found and activated, so a cached one needs no second
// look; a server that failed is tried and reported again at the next call. The map keeps
// ownership, and because it holds unique_ptrs the returned pointer stays good when more servers
// are added.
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

// The item must have a displacement: it is dereferenced here without a test, so callers check
// first, as displacedItem() and run() do.
host::Instance Session::instance(const host::Item &item) {
    host::Handler *h = handler(item.displacement->server);
    if (!h) return {};
    const char *error = nullptr;
    host::Instance inst = h->create(host.itemId(item.name), &error);
    if (!inst) {
        tool_.usage(item.name + ": create failed" + (error ? std::string(": ") + error : std::string()));
        return {};
    }
    // Without stored lines the instance stays as create made it. A load that reports an error is
    // printed but does not fail the call, so the caller still gets an instance to drive.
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
    // None of the three checks returns early, so one run of the panel reports its script problems,
    // its leftover actions and a bad answer code together.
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
    // The script is dropped whether the panel went well or not, so that leftover actions cannot
    // drive the next item's panel. pending() has to be read before this.
    host.panels().clearScript();
    if (!ok) failed_ = true;
    return ok;
}

void Session::keepSettings(host::Item &item, host::Instance &inst) { item.displacement->settings = inst.save(); }

namespace {

// An OBJ file's text, built a chunk at a time in one buffer and written a
// chunk at a time: a string and a write for every line, or even an append
// for every number, cost more than the numbers (under Wine, where each write
// of the C library takes a lock, about half of `run`).
class ObjText {
public:
    // done() flushes once kChunk is reached, so at most 65535 characters are in use when at() is
    // called, and the 65536 + 128 allocated leave room for a full kRoom piece.
    explicit ObjText(std::FILE *f) : f_(f), text_(kChunk + kRoom) {}
    ~ObjText() { flush(); }
    // Where the next kRoom characters go; `done` takes the end of what was
    // written there.
    char *at() { return text_.data() + used_; }
    // end must come from writing at the last at(), no more than kRoom characters on; used_ is
    // recomputed from it, not added to.
    void done(char *end) {
        used_ = std::size_t(end - text_.data());
        if (used_ >= kChunk) flush();
    }
    // The largest 64-bit number has 20 digits, so the 24 characters offered are enough and
    // to_chars cannot run out of room. It writes no closing NUL; the returned pointer is where the
    // next character goes.
    static char *number(char *at, std::uint64_t n) {
        // 32 bits where they do: the 32-bit build divides 64-bit numbers by calls.
        return n <= 0xffffffffu ? std::to_chars(at, at + 24, std::uint32_t(n)).ptr : std::to_chars(at, at + 24, n).ptr;
    }
    // A "v" line fits, and so do four corners of an "f" line (21 each).
    static constexpr std::size_t kRoom = 128;
    // The 2 stands for the leading letter and the newline. A quad's corner is a blank and up to 20
    // digits, so four corners make 4 * 21 + 2 = 86 characters.
    static_assert(3 * (1 + host::kGeneralChars) + 2 <= kRoom && 4 * 21 + 2 <= kRoom);

private:
    void flush() {
        if (used_) std::fwrite(text_.data(), 1, used_, f_);
        used_ = 0;
    }
    static constexpr std::size_t kChunk = std::size_t(1) << 16;
    std::FILE *f_;
    std::vector<char> text_;
    std::size_t used_ = 0;
};

// A grid's cells as quads facing +Y, or the input's faces; nothing for a
// topology that does not fit the points (a grid whose counts are not theirs).
void writeFaces(ObjText &out, const host::Topology &t, std::size_t points) {
    // gridX and gridZ count points, not cells: 3 by 2 fits six points and gives two quads. A grid
    // that fails this test falls through to the face list below.
    if (t.gridX > 1 && t.gridZ > 1 && std::size_t(t.gridX) * std::size_t(t.gridZ) == points) {
        const std::uint64_t nx = std::uint64_t(t.gridX);
        for (std::uint64_t j = 0; j + 1 < std::uint64_t(t.gridZ); ++j)
            for (std::uint64_t i = 0; i + 1 < nx; ++i) {
                // k is the 1-based number of the cell's first point, points running row by row.
                // With nx = 3, the cell i = 1, j = 0 has k = 2 and gives "f 2 5 6 3". Stepping to
                // the next row before the next column sets the side the quad faces; the reverse
                // order would flip it.
                const std::uint64_t k = j * nx + i + 1;
                char *p = out.at();
                *p++ = 'f';
                for (std::uint64_t corner : {k, k + nx, k + nx + 1, k + 1}) {
                    *p++ = ' ';
                    p = ObjText::number(p, corner);
                }
                *p++ = '\n';
                out.done(p);
            }
        return;
    }
    // Corners are 0-based, so one equal to points is already outside. All are tested before the
    // first face is written, so a bad list gives no faces rather than some.
    for (std::uint32_t c : t.faceCorners)
        if (c >= points) return;
    // at runs on through all faces: with sizes 3 and 4 the second face starts at corner 3. The
    // test against faceCorners.size() stops the reading if the sizes add up to more corners than
    // there are.
    std::size_t at = 0;
    for (std::uint32_t n : t.faceSizes) {
        char *p = out.at();
        *p++ = 'f';
        for (std::uint32_t k = 0; k < n && at < t.faceCorners.size(); ++k) {
            // Closing the piece before each corner gives that corner a fresh kRoom. The buffer may
            // be flushed in the middle of a line, which makes no difference to the file's text.
            out.done(p); // a face may have any number of corners
            p = out.at();
            *p++ = ' ';
            p = ObjText::number(p, std::uint64_t(t.faceCorners[at++]) + 1);
        }
        *p++ = '\n';
        out.done(p);
    }
}

} // namespace

bool writeObj(const std::string &path, const std::vector<host::Vec3> &points, std::string &error,
              const host::Topology *faces, int digits) {
    return outputs::writeWhole(
        path,
        [&points, faces, digits](std::FILE *f) {
            // This object is local to the callback so that its destructor writes the last partial
            // chunk before control goes back to writeWhole. Points go out in the order given,
            // since the "f" lines refer to them by position.
            ObjText out(f);
            for (const auto &pt : points) {
                char *p = out.at();
                *p++ = 'v';
                for (double c : pt) {
                    *p++ = ' ';
                    p = host::writeGeneral(p, c, digits);
                }
                *p++ = '\n';
                out.done(p);
            }
            if (faces) writeFaces(out, *faces, points.size());
            return true;
        },
        error);
}

namespace {

// "a/b" at frame 7 becomes "a_b_0007.obj". The padding is a minimum, so frame 12345 keeps all five
// digits.
std::string fileName(const std::string &name, int frame) {
    // An item name is not a path: separators would leave the output folder,
    // and a NUL would end the name early.
    std::string n = name;
    for (char &c : n)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    char num[32];
    std::snprintf(num, sizeof num, "_%04d.obj", frame);
    return n + num;
}

// Two items whose names give the same file would write over each other:
// the first such pair, or false.
bool collision(const std::vector<const host::Item *> &items, std::string &a, std::string &b) {
    // Comparing at frame 0 is enough: the number follows the last underscore, so two items' files
    // can only meet at the same frame. "a/b" and "a_b" collide, for example.
    std::map<std::string, std::string> seen;
    for (const host::Item *it : items) {
        std::string key = fileName(it->name, 0);
#ifdef _WIN32
        for (char &c : key) c = char(std::tolower((unsigned char)c)); // one file to Windows
#endif
        auto [where, fresh] = seen.emplace(key, it->name);
        if (fresh) continue;
        a = where->second;
        b = it->name;
        return true;
    }
    return false;
}

// A "%s" in fprintf stops at a NUL, which would hide the rest of the name in the message.
std::string printable(const std::string &name) {
    std::string out;
    for (char c : name) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

} // namespace

// Every instance is made before any file is written, so a failed create leaves no output. A stop
// by keepGoing or by an interrupt returns false without setting a flag, unlike a failure or a
// refused output.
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
        // The item's address is kept for the whole run and is also the key into saved, so the
        // scene's items must not be added to or removed meanwhile.
        running.push_back({&item, std::move(inst)});
    }
    if (!dir.empty()) {
        std::vector<const host::Item *> items;
        for (const auto &r : running) items.push_back(r.item);
        std::string first, second;
        if (collision(items, first, second)) {
            warnings::flush();
            std::fprintf(stderr, "ondara: items \"%s\" and \"%s\" would both write %s: rename one\n",
                         printable(first).c_str(), printable(second).c_str(),
                         (std::filesystem::path(dir) / fileName(second, a)).string().c_str());
            refusedOutput = true;
            return false;
        }
    }
    // What a box is about: the item being driven and its settings.
    std::map<const host::Item *, std::vector<std::string>> saved;
    // Saved once, before the first frame, so a warning carries the settings the run started with
    // and no frame pays for a save.
    for (auto &r : running) saved[r.item] = r.inst.save();
    std::error_code ec;
    // Done after the name check, so that a run refused for a collision creates no folder. A folder
    // that exists already is no error, and with an empty dir ec stays clear.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) {
        tool_.usage("cannot create " + dir + ": " + ec.message());
        failed_ = true;
        return false;
    }
    const std::vector<std::string> inputs = outputs::sceneFiles(host.scene());
    const double fps = host.scene().fps;
    bool wroteAny = false;
    int last = a; // the last frame written whole, once wroteAny
    // Counted in 64 bits because b - a + 1 can pass the range of int when the frames span nearly
    // all of it.
    const auto meter = tool_.meter(progressName, std::int64_t(b) - a + 1);
    for (int f = a; f <= b; ++f) {
        // Looked at only between frames, so a frame once begun is finished for all items and last
        // stays true.
        if (interrupt::requested()) break;
        const double time = double(f) / fps;
        warnings::setFrame(f);
        // Every item's file of the frame is checked before any is written,
        // so that a refusal leaves whole frames behind it.
        for (auto &r : running) {
            if (dir.empty()) break;
            const std::string path = (std::filesystem::path(dir) / fileName(r.item->name, f)).string();
            const std::string refused =
                outputs::refusal(path, "output", inputs,
                                 wroteAny ? "frames " + std::to_string(a) + " to " + std::to_string(last) +
                                                " were written, and the run stopped at frame " + std::to_string(f)
                                          : "nothing was written");
            if (!refused.empty()) {
                std::fprintf(stderr, "ondara: %s\n", refused.c_str());
                refusedOutput = true;
                return false;
            }
        }
        for (auto &r : running) {
            // The subject is set before the instance is driven, so that a box shown during newTime
            // or evaluate is tied to this item. newTime has to precede evaluate for the points to
            // belong to frame f.
            warnings::setSubject({r.item->name, r.item->displacement->server, saved[r.item], false});
            r.inst.newTime(f, time);
            const std::string path = (std::filesystem::path(dir) / fileName(r.item->name, f)).string();
            const std::vector<host::Vec3> points = r.inst.evaluate(r.item->points);
            if (keepGoing && !keepGoing(f, *r.item, points)) return false;
            if (onFrame) onFrame(f, *r.item, r.inst, points);
            // Both hooks have run by now, so pictures or checks work without any OBJ output.
            if (dir.empty()) continue;
            std::string error;
            if (!writeObj(path, points, error, obj.pointsOnly ? nullptr : &r.item->topology, obj.digits)) {
                tool_.usage(error);
                failed_ = true;
                return false;
            }
        }
        last = f;
        wroteAny = true;
        meter->update(std::int64_t(f) - a + 1);
        if (f == b) break; // b may be INT_MAX
    }
    meter->finish();
    warnings::clearSubject();
    warnings::setFrame(-1);
    const std::string shown = shownDir.empty() ? dir : shownDir;
    // A request that comes during the last frame also ends up here: the whole range is reported as
    // written, but the result is still false.
    if (interrupt::requested()) {
        warnings::flush();
        if (!wroteAny)
            std::fprintf(stderr, "ondara: interrupted before the first frame: nothing written\n");
        else
            for (auto &r : running)
                std::fprintf(stderr, "ondara: interrupted: %s: frames %d to %d written%s%s\n", r.item->name.c_str(), a,
                             last, dir.empty() ? "" : " in ",
                             dir.empty() ? ""
                                         : (std::filesystem::path(shown) / fileName(r.item->name, a)).string().c_str());
        return false;
    }
    if (!quiet && !dir.empty())
        for (auto &r : running)
            std::printf("%s: frames %d to %d in %s/%s\n", r.item->name.c_str(), a, b, shown.c_str(),
                        fileName(r.item->name, a).c_str());
    return true;
}

// A failure outranks a refused output, and the tool's own result counts only when neither
// happened.
int Session::finish() { return failed_ ? 2 : refusedOutput ? 1 : tool_.finish(host); }
