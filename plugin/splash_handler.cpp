/*
 * Adapts the host's untyped instance pointers to calls on the splash state inside a SplashRecord.
 * Creation installs the report hook, through which velocity-file failures met during new-time
 * reach the user. Evaluate then reads the particles that new-time left, and shows none until a
 * frame above 0 has run.
 */
#include "plugin/splash_handler.h"

#include <new>

#include "plugin/host_services.h"
#include "splash/flight.h"

namespace {

void reportToHost(void *, CacheFile, CacheStatus status) {
    switch (status) {
    case CacheStatus::Ok: return;
    case CacheStatus::CannotOpen: return showError(splashHost, "Brisel: Error opening velocity file");
    case CacheStatus::NoVersion: return showError(splashHost, "Brisel: Error reading version from velocity file");
    case CacheStatus::BadVersion:
    case CacheStatus::HeaderMismatch: return showError(splashHost, "Bad version number in velocity file");
    }
}

} // namespace

SplashHooks splashHostHooks() noexcept {
    SplashHooks h;
    h.report = reportToHost;
    return h;
}

// On a failed allocation the message is a string literal, so the caller must not free it.
extern "C" void *splashCreate(const char **error, HostItemID item) noexcept {
    auto *record = new (std::nothrow) SplashRecord;
    if (!record) {
        if (error) *error = "No memory for new Splash instance.";
        return nullptr;
    }
    // The settings and runtime fields take their defaults from the record.
    record->itemId = item;
    record->splash.hooks = splashHostHooks();
    // Builds the noise tables only; the particle arrays come from a load or a copy.
    initSplashInstance(&record->splash);
    return record;
}

extern "C" void splashDestroy(void *p) noexcept {
    SplashRecord *record = splashRecord(p);
    if (!record) return;
    closeSplashInstance(&record->splash);
    delete record;
}

extern "C" const char *splashCopy(void *fromP, void *toP) noexcept {
    SplashRecord *from = splashRecord(fromP);
    SplashRecord *to = splashRecord(toP);
    if (!from || !to || from == to) return nullptr;
    // Releases the target's stream and arrays first, then gives it fresh, empty slots of its own.
    copySplashInstance(&from->splash, &to->splash);
    // The id sits outside the splash state, so the copy above does not carry it.
    to->itemId = from->itemId;
    return nullptr;
}

extern "C" const char *splashNewTime(void *p, void *, int frame, double time) noexcept {
    if (p) advanceSplash(&splashRecord(p)->splash, frame, time);
    return nullptr;
}

extern "C" void splashEvaluate(void *p, DisplacedPoint *point) noexcept {
    if (p && point) displaceSplashPoint(&splashRecord(p)->splash, point->source, point->dest);
}
