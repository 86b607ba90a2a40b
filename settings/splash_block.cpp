// PLACEHOLDER: replaced by the splash work.
#include "settings/splash_block.h"

// Loading takes no lines from the reader and only reallocates the particle arrays for the current
// Particles count, all slots free; saving writes nothing.
extern "C" const char *splashLoad(void *inst, const LineReader *) noexcept {
    allocateParticles(static_cast<SplashInstance *>(inst));
    return nullptr;
}
extern "C" const char *splashSave(void *, const LineWriter *) noexcept { return nullptr; }
void writeSplashBlock(const SplashInstance *, const LineWriter *) noexcept {}
void readSplashBlock(SplashInstance *, const LineReader *) noexcept {}
