/*
 * Opens a shared library, checks its descriptor and copies its server list, with three small
 * helpers hiding the platform's loader. load and adopt both begin with unload, so an object holds
 * one module at a time. A non-null handle_ marks a loaded file; an adopted descriptor leaves it
 * null. Activation and descriptor pointers lead into the module and must not be used after a
 * loaded file is unloaded.
 */
#include "host/module_file.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

// A descriptor with no terminating record within this many entries is taken
// as garbage rather than read on forever.
constexpr int kMaxServers = 1024;

#ifdef _WIN32
void *openLibrary(const std::string &path, std::string &error) {
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void *>(h);
}
void *findSymbol(void *lib, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void closeLibrary(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
#else
void *openLibrary(const std::string &path, std::string &error) {
    // A bare file name would be searched on the library path; the host means
    // the file it was given.
    std::string p = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the module's symbols from libraries loaded later.
    void *h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown reason");
    }
    return h;
}
void *findSymbol(void *lib, const char *name) { return dlsym(lib, name); }
void closeLibrary(void *lib) { dlclose(lib); }
#endif

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

} // namespace

ModuleFile::~ModuleFile() { unload(); }

// An adopted descriptor has no handle, so it is dropped without calling shutdown. A repeated call
// does nothing more.
void ModuleFile::unload() {
    // As a host does: the module lets go of its threads before its code goes.
    if (handle_ && descriptor_->shutdown) descriptor_->shutdown();
    if (handle_) closeLibrary(handle_);
    handle_ = nullptr;
    descriptor_ = nullptr;
    servers_.clear();
}

bool ModuleFile::load(const std::string &path) {
    unload();
    error_.clear();
    path_ = path;
    // Held in a local until all checks pass, so a failed load leaves the object empty; the
    // previous module is gone either way.
    void *h = openLibrary(path, error_);
    if (!h) return false;
    const auto *d = static_cast<const ModuleDescriptor *>(findSymbol(h, "_mod_descrip"));
    if (!d)
        error_ = path + ": no _mod_descrip";
    else if (d->sync != MODULE_SYNC_WORD)
        error_ = path + ": bad synchronisation word " + hex(d->sync);
    else if (d->version != MODULE_DESCRIPTOR_VERSION)
        error_ = path + ": unsupported descriptor version " + std::to_string(d->version);
    else if (d->machine != MODULE_MACHINE_TYPE)
        error_ = path + ": wrong machine type " + hex(d->machine);
    else if (!d->servers)
        error_ = path + ": no server list";
    // error_ doubles as the failure flag, which works because it was cleared above.
    if (!error_.empty()) {
        closeLibrary(h);
        return false;
    }
    std::vector<ServerInfo> list;
    int n = 0;
    // Only a record with all three fields null ends the list; one with some null is kept, with
    // empty strings for missing names.
    for (const ServerRecord *r = d->servers; r->className || r->name || r->activate; ++r) {
        // 1024 servers are accepted; a 1025th record fails the load.
        if (++n > kMaxServers) {
            error_ = path + ": server list without an end";
            closeLibrary(h);
            return false;
        }
        list.push_back({r->className ? r->className : "", r->name ? r->name : "", r->activate});
    }
    handle_ = h;
    descriptor_ = d;
    servers_ = std::move(list);
    // Runs once the members are set; its result is not kept.
    if (d->startup) d->startup();
    return true;
}

// Makes none of load's checks and doesn't call startup. d must not be null, stays the caller's,
// and must outlive its use here.
void ModuleFile::adopt(const ModuleDescriptor *d, const std::string &name) {
    unload();
    error_.clear();
    path_ = name;
    descriptor_ = d;
    for (const ServerRecord *r = d->servers; r && (r->className || r->name || r->activate); ++r)
        servers_.push_back({r->className ? r->className : "", r->name ? r->name : "", r->activate});
}

// Null can also mean that the matching record has no activation function.
ActivateFunc ModuleFile::find(const std::string &className, const std::string &name) const {
    for (const auto &s : servers_)
        if (s.className == className && s.name == name) return s.activate;
    return nullptr;
}

// Calls the function anew each time, so after load() this is a further call.
int ModuleFile::startup() const { return descriptor_ && descriptor_->startup ? descriptor_->startup() : -1; }

} // namespace host
