// `ondara inspect FILE...`: describes surface and velocity files (header,
// records or events, per frame the height range or the event count and the
// largest rise rate, and a checksum of the frame's bytes), so that a render
// node can check its cache before a night of rendering. Damage is
// described, and makes the exit status 1, as does a surface file with fewer
// frames than its header's range (a run that stopped, a copy cut short).
#include <cstdio>

#include "tool/cachefile.h"
#include "tool/commands.h"

CommandRun setupInspect(CLI::App &command) {
    auto files = std::make_shared<std::vector<std::string>>();
    command.add_option("FILE", *files, "Surface (.fsf) or velocity (.vel) file")->required();
    return [files](Tool &tool) {
        int status = 0;
        for (std::size_t k = 0; k < files->size(); ++k) {
            cachefile::Description d;
            std::string error;
            if (!cachefile::describe((*files)[k], d, error)) {
                tool.usage(error);
                status = 2;
                continue;
            }
            if (k > 0) std::printf("\n");
            cachefile::printDescription(stdout, d);
            if ((d.damaged() || d.incomplete()) && status == 0) status = 1;
        }
        std::fflush(stdout);
        return status;
    };
}
