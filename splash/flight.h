// Particle emission (new-time) and ballistic flight (evaluate).
#pragma once

#include "splash/splash_instance.h"

extern "C" {
const char *splashNewTime(void *inst, void *unused, int frame, double time) noexcept;
void splashEvaluate(void *inst, DisplacedPoint *point) noexcept;
}

void launchParticle(SplashInstance *inst, int slot) noexcept;
int particleIndex(const SplashInstance *inst, const DisplacedPoint *point) noexcept;
