// PLACEHOLDER: replaced by the splash work.
#include "splash/flight.h"

extern "C" const char *splashNewTime(void *, void *, int, double) noexcept { return nullptr; }
extern "C" void splashEvaluate(void *, DisplacedPoint *) noexcept {}
void launchParticle(SplashInstance *, int) noexcept {}
int particleIndex(const SplashInstance *, const DisplacedPoint *) noexcept { return -1; }
