#include <cstdio>
#include <iostream>

#include "tool/commands.h"

#include "host/scene_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string toolDirectory() {
    std::string path;
#ifdef _WIN32
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) path.assign(buf, n);
    const auto slash = path.find_last_of("\\/");
#else
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, std::size_t(n));
    const auto slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool Tool::loadModule() {
    if (module.loaded()) return true;
    const std::string path = modulePath.empty() ? toolDirectory() + "Ondara.p" : modulePath;
    if (module.load(path)) return true;
    std::fprintf(stderr, "ondara: %s\n", module.error().c_str());
    return false;
}

void Tool::attach(host::Host &host) {
    host.onMessage = [](const host::Message &m) {
        std::fprintf(stderr, "%s\n", host::formatMessage(m).c_str());
        std::fflush(stderr);
    };
}

bool Tool::readScene(const std::string &path, host::Scene &scene) {
    std::string error;
    if (host::readSceneFile(path, scene, error)) return true;
    std::fprintf(stderr, "ondara: %s\n", error.c_str());
    return false;
}

int Tool::usage(const std::string &message) {
    std::fprintf(stderr, "ondara: %s\n", message.c_str());
    return 2;
}

int Tool::finish(const host::Host &host) {
    int status = host.errorCount() > 0 ? 1 : 0;
    return status;
}
