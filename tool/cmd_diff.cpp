// `ondara diff A B`: whether two surface or velocity files are identical
// (exit status 0) and, when not (1), the header fields that differ and the
// first frame and point, or event, that differs, with both values and the
// difference. Render nodes compare their caches with it.
#include <cstdio>

#include "tool/cachefile.h"
#include "tool/commands.h"

namespace {
struct DiffOptions {
    std::string a, b;
};
} // namespace

CommandRun setupDiff(CLI::App &command) {
    auto o = std::make_shared<DiffOptions>();
    command.add_option("A", o->a, "First file")->required();
    command.add_option("B", o->b, "Second file")->required();
    return [o](Tool &tool) {
        std::string error;
        const int status = cachefile::diffFiles(o->a, o->b, stdout, error);
        std::fflush(stdout);
        if (status == 2) return tool.usage(error);
        return status;
    };
}
