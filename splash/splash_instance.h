// One use of the splash displacement on one object. Each point of the object
// shows the particle slot its X selects; slots are filled from the splash
// events of a velocity file, read one record at a time.
#pragma once

#include <cstddef>
#include <cstdio>

#include "abi/host_api.h"
#include "splash/noise.h"

constexpr int kSplashText = 40; // bytes, terminator included

// Largest particle count an instance gets arrays for (56 bytes a slot).
constexpr int kMaxParticles = 1 << 24;

struct SplashInstance {
    // Settings, in block order.
    int Particles = 0;
    double HideY = -999.0;
    int PerPoint = 1;
    double SpreadPos = 0.5;
    double SpreadVel = 0.5;
    double VScale = 1.0;      // kept, saved and loaded only
    char Filename[kSplashText] = "Ondara.vel";

    // Runtime.
    NoiseState noise{};
    HostItemID itemId = nullptr;
    double time = 0.0;        // s, of the latest advancing new-time
    int lastFrame = -1;
    std::FILE *velocityIn = nullptr;
    int eventFrame = 0;       // frame of the pending event; -1 at the end
    double eventPos[3] = {0.0, 0.0, 0.0};
    double eventVel[3] = {0.0, 0.0, 0.0};
    double *particlePos = nullptr; // 3 per slot
    double *particleVel = nullptr; // 3 per slot
    double *birthTime = nullptr;   // 1 per slot; negative = free

    // Slots the arrays were sized for; 0 when the instance has none.
    int slotCount = 0;
};

extern "C" {
void *splashCreate(const char **error, HostItemID item) noexcept;
void splashDestroy(void *inst) noexcept;
const char *splashCopy(void *from, void *to) noexcept;
}

// Slots that new-time and evaluate may use: Particles, bounded by the slots
// the arrays were sized for (0 for an instance without arrays).
int usableSlots(const SplashInstance *inst) noexcept;

void allocateParticles(SplashInstance *inst) noexcept;
void releaseParticles(SplashInstance *inst) noexcept;
void resetParticles(SplashInstance *inst) noexcept;
int findFreeParticle(const SplashInstance *inst) noexcept;
void openVelocityInput(SplashInstance *inst) noexcept;
void readVelocityEvent(SplashInstance *inst) noexcept;
