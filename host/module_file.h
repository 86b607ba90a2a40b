// Loading a module file and reading its descriptor, the way the host does
// before it offers any of the module's servers.
#pragma once

#include <string>
#include <vector>

#include "abi/host_api.h"

namespace host {

struct ServerInfo {
    std::string className; // "DisplacementHandler", "DisplacementInterface"
    std::string name;      // "WK_Ondara", "WK_Brisel"
    ActivateFunc activate = nullptr;
};

// One loaded module file, started once it is loaded and shut down before it
// is unloaded (which destruction does): every instance and table the module
// handed out must be gone by then.
class ModuleFile {
public:
    ModuleFile() = default;
    ~ModuleFile();
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;

    // Loads the file, checks its descriptor (sync word, descriptor version,
    // machine type) and reads the server list. On failure returns false and
    // leaves the reason in error(); the file is not kept loaded.
    bool load(const std::string &path);
    void unload();
    // Serves a descriptor linked into this program instead of a loaded file
    // (the tool's own copy of the module); `name` stands for its path.
    void adopt(const ModuleDescriptor *descriptor, const std::string &name);

    bool loaded() const { return descriptor_ != nullptr; }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    const ModuleDescriptor *descriptor() const { return descriptor_; }
    const std::vector<ServerInfo> &servers() const { return servers_; }

    // The activation of a server, or null when the module has none.
    ActivateFunc find(const std::string &className, const std::string &name) const;

    // The module's startup result; -1 when it has no startup function.
    int startup() const;

private:
    void *handle_ = nullptr;
    const ModuleDescriptor *descriptor_ = nullptr;
    std::vector<ServerInfo> servers_;
    std::string error_;
    std::string path_;
};

} // namespace host
