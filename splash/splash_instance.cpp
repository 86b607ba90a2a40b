// PLACEHOLDER: replaced by the splash work.
#include "splash/splash_instance.h"

#include <new>

extern "C" void *splashCreate(const char **error, HostItemID item) noexcept {
    auto *inst = new (std::nothrow) SplashInstance;
    if (!inst) {
        if (error) *error = "No memory for new Splash instance.";
        return nullptr;
    }
    inst->itemId = item;
    return inst;
}
extern "C" void splashDestroy(void *inst) noexcept { delete static_cast<SplashInstance *>(inst); }
extern "C" const char *splashCopy(void *, void *) noexcept { return nullptr; }
void allocateParticles(SplashInstance *) noexcept {}
void resetParticles(SplashInstance *) noexcept {}
int findFreeParticle(const SplashInstance *) noexcept { return -1; }
void openVelocityInput(SplashInstance *) noexcept {}
void readVelocityEvent(SplashInstance *inst) noexcept { inst->eventFrame = -1; }
