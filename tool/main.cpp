// The `ondara` command: the stand-in host for people. See commands.h for how
// a command is added.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>

#include "tool/commands.h"
#include "tool/usage.h"
#include "tool/warnings.h"

namespace {

const CommandEntry kCommands[] = {
    {"info", "Load the module file and list its servers", setupInfo},
    {"run", "Drive every displaced item of a scene and write OBJ files per frame", setupRun},
    {"precalc", "Precalculate an item's fluid surface through its options panel", setupPrecalc},
    {"options", "Open an item's options panel and apply --set/--press/--ok/--cancel", setupOptions},
    {"demo", "Run the built-in example end to end", setupDemo},
    {"inspect", "Describe surface and velocity files: header, frames, checksums, damage", setupInspect},
    {"diff", "Compare two surface or velocity files: the first frame and point that differ", setupDiff},
    {"view", "Write an interactive 3D preview page of a scene, or serve it on 127.0.0.1", setupView},
    {"check", "Predict whether fluid objects stay stable and what makes them so; file sizes, effectors, grid fit",
     setupCheck},
};

bool isCommand(const std::string &word) {
    for (const auto &c : kCommands)
        if (word == c.name) return true;
    return word == "help"; // `help help` is the general help, as before
}

} // namespace

namespace {

int run(int argc, char **argv) {
    CLI::App app{"ondara: runs the Ondara module in the stand-in host"};
    // The same options on every platform: on Windows CLI11 would take a path
    // that begins with '/' for an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(0, 1);
    Tool tool;
    std::string directory;
    bool version = false;
    app.add_option("-C", directory, "Change into DIR before anything else")->type_name("DIR");
    app.add_option("--module", tool.modulePath, "Module file to load (default: Ondara.p beside the tool)")
        ->type_name("PATH");
    app.add_flag(
        "-q,--quiet", tool.quiet,
        "No warnings (never errors), progress lines or time estimates on standard error; also after the command");
    app.add_flag("--version", version, "Print the tool's version, the module file's path and its descriptor version");

    std::map<const CLI::App *, CommandRun> runners;
    for (const auto &c : kCommands) {
        CLI::App *sub = app.add_subcommand(c.name, c.summary);
        sub->footer("Example: " + usage::example(c.name));
        runners[sub] = c.setup(*sub);
        sub->add_flag("--quiet,-q", tool.quiet, "No warnings (never errors), progress lines or estimates");
    }

    std::vector<std::string> args(argv + 1, argv + argc);
    // `ondara help CMD` is `ondara CMD --help`.
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (args[k] == "-C" || args[k] == "--module") {
            ++k;
            continue;
        }
        if (!args[k].empty() && args[k][0] == '-') continue;
        if (args[k] == "help") {
            args.erase(args.begin() + std::ptrdiff_t(k));
            // An unknown CMD is left to the parse, which names the nearest
            // commands as for `ondara CMD`; `--help` would hide it.
            const bool unknown = k < args.size() && !args[k].empty() && args[k][0] != '-' && !isCommand(args[k]);
            if (!unknown) args.insert(args.begin() + std::ptrdiff_t(std::min(k + 1, args.size())), "--help");
        }
        break;
    }
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend()); // CLI11 takes them last first
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        if (dynamic_cast<const CLI::ExtrasError *>(&e) || dynamic_cast<const CLI::RequiredError *>(&e)) {
            const std::string unknown = usage::unknownWords(app, args);
            if (!unknown.empty()) return tool.usage(unknown);
        }
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (!directory.empty()) {
        std::error_code ec;
        std::filesystem::current_path(directory, ec);
        if (ec) return tool.usage("cannot change into " + directory + ": " + ec.message());
    }
    warnings::setQuiet(tool.quiet);
    if (version) {
        std::printf("ondara %s\n", ONDARA_VERSION);
        if (!tool.loadModule()) return 2;
        std::printf("module: %s (descriptor version %u)\n", tool.module.path().c_str(),
                    unsigned(tool.module.descriptor()->version));
        return 0;
    }
    for (const CLI::App *sub : app.get_subcommands()) {
        auto it = runners.find(sub);
        if (it == runners.end() || !it->second) continue;
        const int status = it->second(tool);
        warnings::flush();
        return status;
    }
    return tool.usage("no command given; `ondara --help` lists them");
}

} // namespace

int main(int argc, char **argv) {
    int status = 0;
    // A scene or a grid too big for this machine is a plain error, not an
    // abort; files being written are left whole or not at all.
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("ondara: out of memory: the scene, its grids or its frames need more memory than this process "
                   "may have\n",
                   stderr);
        status = 1;
    } catch (const std::exception &e) {
        // Last resort: a message and a status, never std::terminate.
        std::fprintf(stderr, "ondara: %s\n", e.what());
        status = 2;
    }
    // Results that did not reach standard output (a full disk, say) are a
    // failed write, not success. errno is the failing flush's, or that of an
    // earlier one that set the stream's error.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        std::fprintf(stderr, "ondara: cannot write standard output: %s\n",
                     error ? std::strerror(error) : "a write failed");
        // Above what the results said (1: problems found): the caller did
        // not get them. An interrupt's status stays.
        if (status < 2) status = 2;
    }
    return status;
}
