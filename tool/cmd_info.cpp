// `ondara info [--json]`: loads the module file and lists its servers, so
// that a user can check which file the tool would drive. --json prints
//   {"module": PATH, "descriptorVersion": 2,
//    "servers": [{"class": "DisplacementHandler", "name": "WK_Ondara"}, ...]}
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tool/commands.h"

CommandRun setupInfo(CLI::App &command) {
    auto json = std::make_shared<bool>(false);
    command.add_flag("--json", *json, "As one JSON document");
    return [json](Tool &tool) {
        if (!tool.loadModule()) return 2;
        if (*json) {
            nlohmann::json servers = nlohmann::json::array();
            for (const auto &s : tool.module.servers()) servers.push_back({{"class", s.className}, {"name", s.name}});
            const nlohmann::json doc = {{"module", tool.module.path()},
                                        {"descriptorVersion", tool.module.descriptor()->version},
                                        {"servers", servers}};
            // A path need not be UTF-8; the listing is for reading, so a bad
            // byte shows as U+FFFD rather than ending the tool.
            std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            return 0;
        }
        std::printf("module: %s\n", tool.module.path().c_str());
        for (const auto &s : tool.module.servers()) std::printf("%s %s\n", s.className.c_str(), s.name.c_str());
        return 0;
    };
}
