// One use of the splash displacement on one object. Each point of the object
// shows the particle slot its X selects; slots are filled from the splash
// events of a velocity file, read one record at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cache/field_name.h"
#include "cache/status.h"
#include "splash/noise.h"

constexpr int kSplashText = kTextField;

// Largest particle count an instance gets arrays for (56 bytes a slot).
constexpr int kMaxParticles = 1 << 24;

// Summary levels of the free-slot bits: 64^5 slots exceed kMaxParticles.
constexpr int kFreeLevelsMax = 5;

// What the instance needs from whoever drives it: where a failure to read
// the velocity file is told. May be null: failures go unreported.
struct SplashHooks {
    void (*report)(void *context, CacheFile file, CacheStatus status) = nullptr;
    void *context = nullptr;
};

struct SplashInstance {
    // Settings, in block order.
    int Particles = 0;
    double HideY = -999.0;
    int PerPoint = 1;
    double SpreadPos = 0.5;
    double SpreadVel = 0.5;
    double VScale = 1.0; // kept, saved and loaded only
    char Filename[kSplashText] = "Ondara.vel";

    // Runtime.
    NoiseState noise{};
    SplashHooks hooks;
    double time = 0.0; // s, of the latest advancing new-time
    int lastFrame = -1;
    std::FILE *velocityIn = nullptr;
    int eventFrame = 0; // frame of the pending event; -1 at the end
    double eventPos[3] = {0.0, 0.0, 0.0};
    double eventVel[3] = {0.0, 0.0, 0.0};
    double *particlePos = nullptr; // 3 per slot
    double *particleVel = nullptr; // 3 per slot
    double *birthTime = nullptr;   // 1 per slot; negative = free

    // Slots the arrays were sized for; 0 when the instance has none.
    int slotCount = 0;

    // Which slots are free, one bit a slot, with a summary level above each
    // level (a bit for each word below that has a bit set), up to one word:
    // the lowest free slot is a few word lookups away at any slot count.
    // Part of the arrays' block; kept in step with birthTime by every write
    // through setBirthTime and resetParticles.
    std::uint64_t *freeBits = nullptr;
    int freeLevels = 0;
    int freeLevelAt[kFreeLevelsMax] = {};
};

// A new instance's noise, from its fixed seed.
void initSplashInstance(SplashInstance *inst) noexcept;
// Closes its file and frees its arrays.
void closeSplashInstance(SplashInstance *inst) noexcept;
// `to` gets from's settings and state, arrays of its own with every slot
// free, and no open file.
void copySplashInstance(const SplashInstance *from, SplashInstance *to) noexcept;

// Slots that new-time and evaluate may use: Particles, bounded by the slots
// the arrays were sized for (0 for an instance without arrays).
int usableSlots(const SplashInstance *inst) noexcept;

void allocateParticles(SplashInstance *inst) noexcept;
void releaseParticles(SplashInstance *inst) noexcept;
void resetParticles(SplashInstance *inst) noexcept;
// The lowest free slot (birthTime negative or not a number), or -1.
int findFreeParticle(const SplashInstance *inst) noexcept;
// The one way to write a slot's birth time: keeps the free-slot bits true.
void setBirthTime(SplashInstance *inst, int slot, double t) noexcept;
void openVelocityInput(SplashInstance *inst) noexcept;
void readVelocityEvent(SplashInstance *inst) noexcept;
