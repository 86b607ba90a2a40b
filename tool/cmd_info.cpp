// `ondara info`: loads the module file and lists its servers, so that a
// user can check which file the tool would drive.
#include <cstdio>

#include "tool/commands.h"

CommandRun setupInfo(CLI::App &) {
    return [](Tool &tool) {
        if (!tool.loadModule()) return 2;
        std::printf("module: %s\n", tool.module.path().c_str());
        for (const auto &s : tool.module.servers()) std::printf("%s %s\n", s.className.c_str(), s.name.c_str());
        return 0;
    };
}
