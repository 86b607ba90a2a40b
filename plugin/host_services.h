// Host services looked up at activation and kept module-wide. The rest of
// the module reaches the host only through these references (and through the
// panel services an options routine acquires itself). Plain values, written
// at activation and read later on the host's one thread, so nothing is locked.
#pragma once

#include "abi/host_api.h"

struct HostServices {
    const HostItemInfo *items = nullptr;            // fluid only, required
    const HostMessages *messages = nullptr;         // required
    const HostObjectAccess *objectAccess = nullptr; // optional
    const HostObjectInfo *objectInfo = nullptr;     // optional
};

extern HostServices fluidHost;
extern HostServices splashHost;

// Length of one frame in seconds: 1 / fps at the last fluid handler activation.
extern double frameDuration;

// Message boxes through a set's message service; quiet when it has none.
void showError(const HostServices &host, const char *first, const char *second = nullptr) noexcept;
void showInfo(const HostServices &host, const char *first, const char *second = nullptr) noexcept;
