// `ondara precalc SCENE --object NAME [--force]`: opens the item's fluid options,
// presses "Precalculate" and closes the panel with OK. The files go where
// the settings name them.
//
// `--all` does that for every precalculated fluid item of the scene (a
// WK_Ondara item whose Flags carry the precalculate-surface bit), each in a
// child process of this tool running `precalc SCENE --object NAME`, as many
// at a time as there are cores. `--list-jobs [--json]` prints those commands
// instead, each complete in itself (absolute paths, the folder given by -C),
// for a farm manager to run anywhere.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fluid/fluid_instance.h"
#include "fluid/output_file.h"
#include "fluid/precalc.h"
#include "host/command_line.h"
#include "host/numbers.h"
#include "tool/atomic_file.h"
#include "tool/cachefile.h"
#include "tool/commands.h"
#include "tool/estimate.h"
#include "tool/interrupt.h"
#include "tool/preflight.h"
#include "tool/settings_lines.h"
#include "tool/resume/run.h"
#include "tool/session.h"
#include "tool/settings_check.h"
#include "tool/stability/guards.h"
#include "tool/warnings.h"

#ifdef _WIN32
#include <process.h>
#else
#include <csignal>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

// Two of the items that write one file: run together they would write it
// at once, one after the other the last would replace the other's. False
// when each writes files of its own.
bool sharedOutput(const host::Scene &scene, const std::vector<std::string> &names, std::string &first,
                  std::string &second, std::string &file) {
    struct Output {
        const std::string *item;
        std::string name;
    };
    std::vector<Output> all;
    for (const std::string &n : names) {
        const host::Item *it = scene.find(n);
        if (!it || !it->displacement || !it->displacement->settings) continue;
        for (const char *key : {"SurfaceFilename", "VelocityFilename"}) {
            const std::string name = settingValue(*it->displacement->settings, key);
            if (name.empty()) continue;
            for (const Output &o : all)
                if (*o.item != n && sameOutput(o.name.c_str(), name.c_str())) {
                    first = *o.item;
                    second = n;
                    file = name;
                    return true;
                }
            all.push_back({&n, name});
        }
    }
    return false;
}

struct PrecalcOptions {
    std::string scene;
    std::string object;
    bool all = false;
    bool listJobs = false;
    bool json = false;
    bool force = false;
    int jobs = 0;
    resume::Options checkpoints;
};

// Says how long a run of absurd size would take, in node-steps as the
// module counts them, before it starts (or is refused by the module).
void warnOfWork(const std::string &name, const std::vector<std::string> &lines) {
    const double gx = settingNumber(lines, "GridX"), gz = settingNumber(lines, "GridZ");
    const double steps = std::max(0.0, settingNumber(lines, "StepsPerFrame"));
    const double frames = std::max(0.0, settingNumber(lines, "LastFrame"));
    const double nodes = gx >= 2 && gz >= 2 ? (gx + 1) * (gz + 1) : 0.0;
    const double frameWork = (steps + 1) * (nodes + 64);
    const double work = frames * frameWork;
    constexpr double kWarnWork = 68719476736.0; // 2^36: about a minute at 1 ns a node-step
    if (warnings::quiet() || (work <= kWarnWork && frameWork <= kMaxPrecalcFrameWork)) return;
    const std::string line =
        "ondara: warning: " + name + ": " + host::formatFixed(steps, 0) + " steps x " + host::formatFixed(frames, 0) +
        " frames x " + host::formatFixed(nodes, 0) + " nodes is about " + host::formatGeneral(work, 3) +
        " node-steps, some " + host::formatGeneral(work * 1e-9 / 3600.0, 3) + " hours at 1 ns each" +
        (work > kMaxPrecalcWork || frameWork > kMaxPrecalcFrameWork ? "; the module refuses a run this long" : "") +
        "\n";
    std::fputs(line.c_str(), stderr);
}

std::vector<std::string> precalculatedItems(const host::Scene &scene) {
    std::vector<std::string> names;
    for (const host::Item &item : scene.items) {
        if (!item.displacement || item.displacement->server != "WK_Ondara" || !item.displacement->settings) continue;
        if (int(settingNumber(*item.displacement->settings, "Flags")) & kFlagPrecalcSurface) names.push_back(item.name);
    }
    return names;
}

std::string absolute(const std::string &path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The words of one job's command line.
std::vector<std::string> jobWords(const Tool &tool, const PrecalcOptions &o, const std::string &object,
                                  bool selfContained) {
    std::vector<std::string> w = {selfContained ? absolute(toolPath()) : toolPath()};
    if (selfContained) {
        std::error_code ec;
        w.push_back("-C");
        w.push_back(std::filesystem::current_path(ec).string());
    }
    if (!tool.modulePath.empty()) {
        w.push_back("--module");
        w.push_back(selfContained ? absolute(tool.modulePath) : tool.modulePath);
    }
    for (const char *word : {"precalc"}) w.push_back(word);
    if (tool.quiet) w.push_back("--quiet");
    w.push_back(selfContained ? absolute(o.scene) : o.scene);
    w.push_back("--object");
    w.push_back(object);
    if (o.force) w.push_back("--force");
    if (o.checkpoints.every > 0) {
        w.push_back("--checkpoint-every");
        w.push_back(std::to_string(o.checkpoints.every));
    }
    if (o.checkpoints.resume) w.push_back("--resume");
    return w;
}

std::string jsonString(const std::string &s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

void listJobs(const Tool &tool, const PrecalcOptions &o, const std::vector<std::string> &names) {
    if (o.json) std::printf("[");
    for (std::size_t k = 0; k < names.size(); ++k) {
        const auto words = jobWords(tool, o, names[k], true);
        std::string line;
#ifdef _WIN32
        for (const auto &w : words) line += (line.empty() ? "" : " ") + host::windowsArgument(w);
#else
        for (const auto &w : words) line += (line.empty() ? "" : " ") + host::shellWord(w);
#endif
        if (!o.json) {
            std::printf("%s\n", line.c_str());
            continue;
        }
        std::printf("%s\n  {\"object\": %s, \"argv\": [", k ? "," : "", jsonString(names[k]).c_str());
        for (std::size_t i = 0; i < words.size(); ++i) std::printf("%s%s", i ? ", " : "", jsonString(words[i]).c_str());
        std::printf("], \"command\": %s}", jsonString(line).c_str());
    }
    if (o.json) std::printf("%s]\n", names.empty() ? "" : "\n");
}

// What an interrupted run kept, file by file.
std::string keptFiles(const outputs::NamedOutputs &files) {
    std::string written;
    for (const auto &[what, name] : files) {
        cachefile::Description d;
        std::string error;
        written += written.empty() ? "" : "; ";
        if (!cachefile::describe(name, d, error)) {
            written += name + ": not written";
        } else if (d.kind == cachefile::Kind::Surface) {
            written += name + ": " + std::to_string(d.records) + " of " + std::to_string(d.expectedRecords()) +
                       " frames" +
                       (d.frames.empty() ? std::string()
                                         : " (" + std::to_string(d.frames.front().frame) + " to " +
                                               std::to_string(d.frames.back().frame) + ")");
        } else {
            written +=
                name + ": " + std::to_string(d.records) + " events in " + std::to_string(d.frames.size()) + " frames";
        }
    }
    return written;
}

// A running child and the item it precalculates.
struct Child {
    std::string object;
#ifdef _WIN32
    intptr_t handle = -1;
#else
    pid_t pid = -1;
#endif
};

#ifdef _WIN32
bool spawn(const std::vector<std::string> &words, Child &child) {
    std::vector<std::string> quoted;
    for (const auto &w : words) quoted.push_back(host::windowsArgument(w));
    std::vector<const char *> argv;
    for (const auto &w : quoted) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    child.handle = _spawnv(_P_NOWAIT, words[0].c_str(), argv.data());
    return child.handle != -1;
}
#else
bool spawn(const std::vector<std::string> &words, const posix_spawnattr_t *attr, Child &child) {
    std::vector<char *> argv;
    for (const auto &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    return posix_spawn(&child.pid, words[0].c_str(), nullptr, attr, argv.data(), environ) == 0;
}
#endif

int runAll(const Tool &tool, const PrecalcOptions &o, const std::vector<std::string> &names) {
    const unsigned hw = std::thread::hardware_concurrency();
    int parallel = o.jobs > 0 ? o.jobs : hw ? int(hw) : 1;
    parallel = std::max(1, std::min(parallel, int(names.size())));
    // Each child's solver would take every core for itself; share them out
    // (the result is the same bits for any count).
    if (!std::getenv("ONDARA_THREADS")) {
        const std::string each = std::to_string(std::max(1, int(hw ? hw : 1) / parallel));
#ifdef _WIN32
        _putenv_s("ONDARA_THREADS", each.c_str());
#else
        setenv("ONDARA_THREADS", each.c_str(), 1);
#endif
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::deque<Child> running;
    std::size_t next = 0;
    int worst = 0, stop = 0;
    auto report = [&](const std::string &object, int status) {
        const bool stopped = stop && (status == 130 || status == 143);
        std::fprintf(stderr, "ondara: precalc %s: %s\n", object.c_str(),
                     status == 0 ? "done"
                     : stopped   ? ("stopped with status " + std::to_string(status)).c_str()
                                 : ("failed with status " + std::to_string(status)).c_str());
        worst = std::max(worst, status);
    };
    auto stopping = [&](int sig) {
        stop = sig;
        std::fprintf(stderr, "ondara: stopping: the runs under way stop after their frame%s\n",
                     next < names.size() ? "; the others are not started" : "");
    };
#ifndef _WIN32
    // The signals are taken here, one at a time, between the children's
    // ends; the children get the mask this process had.
    sigset_t watched, before;
    sigemptyset(&watched);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &watched, &before);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &before);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
#endif
    // Starts runs until as many go as may, or none is left or a stop came.
    auto startMore = [&] {
        while (!stop && next < names.size() && int(running.size()) < parallel) {
            Child c;
            c.object = names[next++];
#ifdef _WIN32
            const bool started = spawn(jobWords(tool, o, c.object, false), c);
#else
            const bool started = spawn(jobWords(tool, o, c.object, false), &attr, c);
#endif
            if (started) {
                running.push_back(c);
            } else {
                std::fprintf(stderr, "ondara: precalc %s: cannot start %s\n", c.object.c_str(), toolPath().c_str());
                worst = 2;
            }
        }
    };
#ifdef _WIN32
    // Ctrl-C reaches every run on the console; this one waits for them.
    interrupt::install();
    for (;;) {
        if (interrupt::requested() && !stop) stopping(interrupt::requested());
        startMore();
        if (running.empty()) break;
        Child c = running.front();
        running.pop_front();
        int status = 0;
        if (_cwait(&status, c.handle, 0) == -1) status = 2;
        report(c.object, status);
    }
#else
    startMore();
    int signals = 0;
    while (!running.empty()) {
        siginfo_t info{};
        const int sig = sigwaitinfo(&watched, &info);
        if (sig == SIGCHLD) {
            int status = 0;
            for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;)
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if (it->pid != pid) continue;
                    const std::string object = it->object;
                    running.erase(it);
                    report(object, WIFEXITED(status) ? WEXITSTATUS(status) : 2);
                    break;
                }
            startMore();
        } else if (sig == SIGINT || sig == SIGTERM) {
            // A terminal's Ctrl-C reaches the whole group, the runs too. Any
            // other signal is relayed, so that no run goes on once the tool
            // has ended; a run that the same signal reached directly (a batch
            // system signals every process of a job) takes both as one.
            const bool fromTerminal = info.si_code == SI_KERNEL;
            const bool second = ++signals > 1;
            if (!fromTerminal)
                for (const Child &c : running) interrupt::relay(long(c.pid), sig, second);
            if (!second) {
                stopping(sig);
            } else {
                std::fflush(stderr);
                std::_Exit(128 + sig); // the second: at once, as the runs do
            }
        }
    }
    posix_spawnattr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    for (std::size_t k = next; k < names.size(); ++k)
        std::fprintf(stderr, "ondara: precalc %s: not started\n", names[k].c_str());
    return stop ? 128 + stop : worst;
}

} // namespace

CommandRun setupPrecalc(CLI::App &command) {
    auto o = std::make_shared<PrecalcOptions>();
    command.add_option("SCENE", o->scene, "Scene file")->required();
    auto *object = command.add_option("--object", o->object, "The item with the fluid displacement")->type_name("NAME");
    auto *all = command.add_flag("--all", o->all, "Every precalculated fluid item, in parallel child processes");
    auto *list = command.add_flag("--list-jobs", o->listJobs, "Print one self-contained command line per item");
    command.add_flag("--json", o->json, "With --list-jobs: as a JSON array")->needs(list);
    command.add_option("--jobs", o->jobs, "With --all: at most N at a time (default, or 0: the core count)")
        ->type_name("N")
        ->check(CLI::Range(0, std::numeric_limits<int>::max()))
        ->needs(all);
    command.add_flag("--force", o->force,
                     "Go on even when the surface diverges, or with --all when the surface files may not all fit");
    command
        .add_option("--checkpoint-every", o->checkpoints.every,
                    "Keep a checkpoint beside the surface file after every N frames")
        ->type_name("N")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    command.add_flag("--resume", o->checkpoints.resume, "Take an interrupted run up again from its last checkpoint");
    object->excludes(all)->excludes(list);
    all->excludes(list);
    return [o](Tool &tool) {
        if (o->object.empty() && !o->all && !o->listJobs)
            return tool.usage("precalc: give --object NAME, --all or --list-jobs");
        host::Scene scene;
        if (!tool.readScene(o->scene, scene)) return 2;
        if (o->all || o->listJobs) {
            const auto names = precalculatedItems(scene);
            std::string first, second, file;
            const bool shared = sharedOutput(scene, names, first, second, file);
            if (shared)
                std::fprintf(
                    stderr,
                    "ondara: %s and %s both write %s: give each its own SurfaceFilename and VelocityFilename%s\n",
                    first.c_str(), second.c_str(), file.c_str(), o->listJobs ? "" : "; nothing was started");
            if (o->listJobs) {
                listJobs(tool, *o, names);
                return 0;
            }
            if (names.empty()) {
                std::fprintf(stderr, "ondara: %s: no precalculated fluid item\n", o->scene.c_str());
                return 0;
            }
            if (shared) return 1;
            if (!tool.loadModule()) return 2;
            // Each run checks its own file; what they write together is
            // seen only here.
            std::vector<preflight::SurfacePlan> plans;
            for (const std::string &name : names) {
                const host::Item *it = scene.find(name);
                stability::FluidSettings s;
                std::string error;
                if (it && stability::parseSavedBlock(*it->displacement->settings, s, error))
                    plans.push_back({name, s.SurfaceFilename, preflight::surfaceBytes(s)});
            }
            if (!preflight::roomForAll(plans, o->force)) return 1;
            return runAll(tool, *o, names);
        }
        const bool checkpointed = o->checkpoints.every > 0 || o->checkpoints.resume;
        if (checkpointed) {
            // The solver state is reached in the module linked into the tool.
            if (!tool.modulePath.empty())
                return tool.usage("precalc: --checkpoint-every and --resume run the module built into the tool; "
                                  "--module cannot be given with them");
            tool.module.adopt(resume::linkedModule(), toolPath());
        }
        if (!tool.loadModule()) return 2;
        if (!tool.quiet) estimate::announce(tool.module, scene, {o->object}, true, 0, 0);
        // Said once before the run: what the settings and the object hold
        // that the module would take without a word.
        if (const host::Item *it = scene.find(o->object);
            it && it->displacement && it->displacement->server == "WK_Ondara") {
            settings_check::warnScene(scene, o->scene, o->object);
            preflight::warnGridFit(o->scene, preflight::fluids(tool.module, scene, o->scene, o->object));
        }
        Session session(tool, std::move(scene));
        host::Item *item = session.displacedItem(o->object, "WK_Ondara");
        if (!item) return 2;
        host::Instance inst = session.instance(*item);
        if (!inst) return 2;
        // The files the run would write must not be ones the scene reads.
        const std::vector<std::string> lines = inst.save();
        const outputs::NamedOutputs files =
            outputs::precalcOutputs(lines, (int(settingNumber(lines, "Flags")) & kFlagPrecalcSurface) != 0);
        if (const std::string refused = outputs::precalcRefusal(session.host.scene(), files); !refused.empty()) {
            std::fprintf(stderr, "ondara: %s\n", refused.c_str());
            return 1;
        }
        // Nothing is started when a file cannot be made where it is named,
        // or when the disk cannot hold the surface file.
        for (const auto &[what, name] : files)
            if (!preflight::writable(item->name, what, name)) return 1;
        {
            stability::FluidSettings s;
            std::string error;
            if (stability::parseSavedBlock(lines, s, error)) {
                const std::uint64_t bytes = preflight::surfaceBytes(s);
                const std::string folder = std::filesystem::path(s.SurfaceFilename).parent_path().string();
                if (bytes > 0 &&
                    !preflight::roomFor(folder, bytes, item->name + ": the surface file " + s.SurfaceFilename, o->force,
                                        true))
                    return 1;
            }
        }
        warnOfWork(item->name, lines);
        // Warns when the steps are predicted unstable and stops the run at
        // the first diverging frame (tool/stability.h).
        stability::PrecalcGuard guard(session.host, *item, inst, o->force);
        // Ctrl-C or SIGTERM close the status panel, as the user would: the
        // module stops at the next frame and keeps what it wrote.
        interrupt::install();
        auto watch = session.host.panels().onPoll;
        session.host.panels().onPoll = [watch](const host::Panel &p) {
            if (interrupt::requested()) return false;
            return watch ? watch(p) : true;
        };
        warnings::setSubject({item->name, "WK_Ondara", lines, true});
        if (checkpointed) {
            const bool went = resume::precalculate(session.host, inst, o->checkpoints);
            warnings::clearSubject();
            const int watched = guard.finish();
            warnings::flush();
            if (interrupt::requested()) {
                std::fprintf(stderr, "ondara: interrupted: %s: %s\n", item->name.c_str(), keptFiles(files).c_str());
                return interrupt::exitStatus();
            }
            return went ? std::max(session.finish(), watched) : 1;
        }
        session.host.panels().press("Precalculate");
        session.host.panels().ok();
        session.options(*item, inst);
        warnings::clearSubject();
        const int watched = guard.finish();
        const int status = std::max(session.finish(), watched);
        if (!interrupt::requested()) return status;
        warnings::flush();
        std::fprintf(stderr, "ondara: interrupted: %s: %s\n", item->name.c_str(), keptFiles(files).c_str());
        return interrupt::exitStatus();
    };
}
