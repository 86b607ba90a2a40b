/*
 * Finds and loads the module, reads scene files and turns errors into exit statuses. attach()
 * routes the host's messages and panel events to standard error. A status panel drives the
 * progress meter: opening the panel creates the meter, drawing the counter advances it and
 * destroying the panel ends it, with `progress` tying the three callbacks together. Warnings that
 * were held back are flushed before the meter moves or ends, and before a usage error or the exit
 * status.
 */
#include <cstdio>
#include <string>

#include "host/scene_file.h"
#include "tool/commands.h"
#include "tool/warnings.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

std::string toolPath() {
    std::string path;
#ifdef _WIN32
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    // A result equal to MAX_PATH means the name was cut short, so it is dropped like a failure and
    // the path stays empty.
    if (n > 0 && n < MAX_PATH) path.assign(buf, n);
#else
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length comes from its result, which is -1 on
    // failure.
    if (n > 0) path.assign(buf, std::size_t(n));
#endif
    return path;
}

std::string toolDirectory() {
    const std::string path = toolPath();
#ifdef _WIN32
    const auto slash = path.find_last_of("\\/");
#else
    const auto slash = path.find_last_of('/');
#endif
    // Keeps the separator so that a file name can be appended directly: /opt/bin/tool gives
    // /opt/bin/. When the result is empty, loadModule() falls back to a name relative to the
    // current directory.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Tool::loadModule() {
    if (module.loaded()) return true;
    const std::string path = modulePath.empty() ? toolDirectory() + "Ondara.p" : modulePath;
    if (module.load(path)) return true;
    std::fprintf(stderr, "ondara: %s\n", module.error().c_str());
    return false;
}

namespace {

bool isStatusPanel(const host::Panel &p) {
    if (p.blocking) return false;
    for (const auto &c : p.controls)
        if (c->type == "NumInfoControl") return true;
    return false;
}

// The frames a precalculation visits: the fluid panel's last frame, which
// sits in the control beside "First and last frames: ".
int expectedFrames(const host::PanelHost &panels) {
    for (const host::Panel *p : panels.live())
        for (std::size_t i = 0; i + 1 < p->controls.size(); ++i)
            if (p->controls[i]->label == "First and last frames: ") return p->controls[i + 1]->integer;
    return 0;
}

} // namespace

// The callbacks hold `this` and a reference to the panels, so the Tool must outlive the events it
// listens to.
void Tool::attach(host::Host &host) {
    const bool tty = isatty(fileno(stderr)) != 0;
    warnings::setBeforePrint(progress::breakLine); // keep the meter's line
    // The same box again and again (every frame of a playback whose file is
    // missing) is held back and printed once with its count.
    host.onMessage = [](const host::Message &m) { warnings::box(m); };
    auto &panels = host.panels();
    panels.onOpen = [this, &panels](const host::Panel &p) {
        warnings::flush();
        if (showPanels) std::fputs(host::describePanel(p).c_str(), stderr);
        if (isStatusPanel(p)) {
            progress = Progress{&p, std::shared_ptr<progress::Meter>(meter("precalc", expectedFrames(panels)))};
        }
    };
    panels.onDraw = [this](const host::Control &c) {
        if (progress.panel != c.panel || c.type != "NumInfoControl") return;
        warnings::setFrame(c.integer);
        warnings::flush();
        // The counter shows the frame being done, from 0.
        progress.meter->update(std::int64_t(c.integer) + 1);
    };
    panels.onDestroy = [this, tty](const host::Panel &p) {
        if (progress.panel != &p) return;
        warnings::flush();
        progress.meter->finish();
        if (!tty && !quiet) {
            for (const auto &c : p.controls)
                if (c->type == "NumInfoControl") std::fprintf(stderr, "%s%d\n", c->label.c_str(), c->integer);
        }
        // Forgets the dying panel's address together with the meter, so a later panel at the same
        // address is not taken for it.
        progress = Progress{};
    };
}

bool Tool::readScene(const std::string &path, host::Scene &scene) {
    std::string error;
    if (host::readSceneFile(path, scene, error)) return true;
    std::fprintf(stderr, "ondara: %s\n", error.c_str());
    return false;
}

int Tool::usage(const std::string &message) {
    warnings::flush();
    progress::breakLine();
    std::fprintf(stderr, "ondara: %s\n", message.c_str());
    // Status 2 marks bad usage, apart from the 1 that finish() returns for host errors.
    return 2;
}

int Tool::finish(const host::Host &host) {
    warnings::flush();
    return host.errorCount() > 0 ? 1 : 0;
}
