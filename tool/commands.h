// The `ondara` commands. Each command lives in its own file tool/cmd_<name>.cpp.
//
// Adding a command `foo`:
//   1. Write tool/cmd_foo.cpp with
//        CommandRun setupFoo(CLI::App &command) {
//            auto opts = std::make_shared<FooOptions>();      // outlives the parse
//            command.add_option("SCENE", opts->scene)->required();
//            return [opts](Tool &tool) { ...; return tool.finish(host); };
//        }
//      setup declares the command's arguments on `command` (a CLI11 subcommand
//      already named and described) and returns what runs it. The runner is
//      called after the whole command line has been parsed and after -C has
//      changed the directory, and returns the exit status.
//   2. Declare setupFoo below.
//   3. Add one line {"foo", "what it does", setupFoo} to kCommands in main.cpp.
// The glob in CMakeLists.txt picks up the new file on the next configure.
//
// Exit status, for every command: 2 for a bad command line, a scene that
// cannot be read or a module file that cannot be loaded (Tool::usage prints
// the message and returns 2); 1 when the module showed any error box
// (Tool::finish) or the tool refused to start; 130 / 143 when SIGINT /
// SIGTERM stopped it (tool/interrupt.h); 0 otherwise. Warnings go through
// tool/warnings.h, which --quiet silences.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "host/scene.h"
#include "tool/progress.h"

struct Tool;
using CommandRun = std::function<int(Tool &)>;
using CommandSetup = CommandRun (*)(CLI::App &command);

struct CommandEntry {
    const char *name;
    const char *summary;
    CommandSetup setup;
};

struct Progress {
    const void *panel = nullptr; // the status panel being shown
    std::shared_ptr<progress::Meter> meter;
};

// What every command shares: the module file, message printing, the exit rules.
struct Tool {
    std::string modulePath; // --module; empty: Ondara.p beside the tool
    host::ModuleFile module;
    Progress progress;
    bool quiet = false; // --quiet: no progress and no estimates

    // A progress meter on standard error for `total` frames of `what`.
    std::unique_ptr<progress::Meter> meter(const std::string &what, std::int64_t total) const {
        return std::make_unique<progress::Meter>(progress::standardError(quiet), what, total);
    }

    // Loads the module file once; prints why not and returns false on failure.
    bool loadModule();
    // Message boxes and panels of this host go to standard error as they
    // come: each panel as text when it opens, a status panel's frame counter
    // as a progress line (tool/progress.h).
    void attach(host::Host &host);
    bool showPanels = true;
    // Reads a scene file; prints the reason (file and line) and returns false.
    bool readScene(const std::string &path, host::Scene &scene);
    // Prints "ondara: MESSAGE" to standard error; returns 2.
    int usage(const std::string &message);
    // 1 when the host recorded an error box or a panel script problem, else 0.
    int finish(const host::Host &host);
};

// Directory of the running executable, with a trailing separator.
std::string toolDirectory();
// The running tool's own file; empty when it cannot be told.
std::string toolPath();

// --frames "A:B" with A <= B; false with a message otherwise (tool/cmd_run.cpp).
bool parseFrameRange(const std::string &text, int &a, int &b, std::string &error);

CommandRun setupInfo(CLI::App &command);
CommandRun setupRun(CLI::App &command);
CommandRun setupPrecalc(CLI::App &command);
CommandRun setupOptions(CLI::App &command);
CommandRun setupDemo(CLI::App &command);
CommandRun setupInspect(CLI::App &command);
CommandRun setupDiff(CLI::App &command);
CommandRun setupCheck(CLI::App &command);
CommandRun setupView(CLI::App &command);
