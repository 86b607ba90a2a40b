// Particle emission (new-time) and ballistic flight (evaluate).
//
// New-time either advances (a later or repeated frame above 0) and launches
// PerPoint particles from every event due by the frame, or resets (frame 0
// or less, the first call, a frame before the last): the slots are freed and
// the file is read again from its first event. Evaluate is pure arithmetic
// on the slot that a point's X selects.
//
// A flight starts from the launch height launchParticle stored, the event's
// level plus the non-negative vertical position spread; with no spread that
// is the water level itself.
#include "splash/flight.h"

#include <cmath>

namespace {

void hide(const SplashInstance *inst, double dest[3]) {
    dest[0] = 0.0;
    dest[1] = inst->HideY - 0.1;
    dest[2] = 0.0;
}

} // namespace

void launchParticle(SplashInstance *inst, int slot) noexcept {
    if (slot < 0 || slot >= usableSlots(inst)) return;
    const int i = slot;
    const double ex = inst->eventPos[0], ey = inst->eventPos[1], ez = inst->eventPos[2];
    const double vx = inst->eventVel[0], vy = inst->eventVel[1], vz = inst->eventVel[2];
    const NoiseState *noise = &inst->noise;
    double *pos = inst->particlePos + 3 * i;
    double *vel = inst->particleVel + 3 * i;

    setBirthTime(inst, i, inst->time);

    // The noise coordinates depend on the event and the slot only, so one
    // file always gives the same spray.
    const double qx = (ex + i) * 300.0;
    double qy = (ey + 1.2845 * i) * 300.0;
    const double qz = (ez + 2.7221 * i) * 300.0;

    const double r1 = mixedNoise(noise, qx, qy, qz);
    pos[0] = ex + r1 * inst->SpreadPos;
    vel[0] = vx + r1 * inst->SpreadVel;

    qy = qy + 3.333333;
    const double r2 = mixedNoise(noise, qx, qy, qz);
    pos[1] = ey + std::fabs(r2 * inst->SpreadPos);
    vel[1] = 1.1 * vy + r2 * inst->SpreadVel;

    const double r3 = mixedNoise(noise, qx, qy, qz + 5.666666);
    pos[2] = ez + r3 * inst->SpreadPos;
    vel[2] = vz + r3 * inst->SpreadVel;
}

int particleIndex(const SplashInstance *inst, double x) noexcept {
    const double s = 0.5 + 1000.0 * x;
    // Truncation toward zero takes (-1, 0) to slot 0; anything at or below
    // -1, at or above the slot count, or not a number maps to no slot and is
    // never converted, so no X can overflow the integer.
    // Without slots (-1, 0) would still truncate to slot 0, which is not there.
    const int slots = usableSlots(inst);
    if (slots <= 0 || !(s > -1.0 && s < double(slots))) return -1;
    return int(s);
}

void advanceSplash(SplashInstance *inst, int frame, double time) noexcept {
    const bool advances = frame > 0 && inst->lastFrame >= 0 && frame >= inst->lastFrame;
    if (!advances) {
        inst->lastFrame = frame;
        openVelocityInput(inst);
        readVelocityEvent(inst);
        resetParticles(inst);
        initNoise(&inst->noise, 0.3);
        return;
    }

    inst->lastFrame = frame;
    if (frame == 1) {
        openVelocityInput(inst);
        readVelocityEvent(inst);
    }
    inst->time = time;
    while (inst->eventFrame >= 0 && inst->eventFrame <= frame) {
        for (int n = 0; n < inst->PerPoint; ++n) {
            const int slot = findFreeParticle(inst);
            if (slot < 0) return; // the event waits for a reset
            launchParticle(inst, slot);
        }
        readVelocityEvent(inst);
    }
}

void displaceSplashPoint(const SplashInstance *inst, const double source[3], double dest[3]) noexcept {
    if (inst->lastFrame <= 0) return hide(inst, dest);
    const int i = particleIndex(inst, source[0]);
    if (i < 0) return hide(inst, dest);
    const double born = inst->birthTime[i];
    if (!(born >= 0.0)) return hide(inst, dest); // free; not a number counts as free
    if (inst->time < born) return hide(inst, dest);

    const double age = inst->time - born;
    const double *pos = inst->particlePos + 3 * i;
    const double *vel = inst->particleVel + 3 * i;
    const double h = pos[1];
    const double y = h + vel[1] * age - 4.9 * age * age;
    if (y < 0.0) return hide(inst, dest); // fallen back below the water level
    dest[0] = vel[0] * age + pos[0];
    dest[1] = y;
    dest[2] = vel[2] * age + pos[2];
}
