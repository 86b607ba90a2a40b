// Particle emission (new-time) and ballistic flight (evaluate).
#pragma once

#include "splash/splash_instance.h"

// The instance's new-time: frame at time (seconds).
void advanceSplash(SplashInstance *inst, int frame, double time) noexcept;
// The instance's evaluate: dest gets the position of the particle that
// source's X selects, or the hidden placement.
void displaceSplashPoint(const SplashInstance *inst, const double source[3], double dest[3]) noexcept;

void launchParticle(SplashInstance *inst, int slot) noexcept;
// The slot a point at X selects, or -1 for none.
int particleIndex(const SplashInstance *inst, double x) noexcept;
