// Splash instance lifecycle, particle slots and the velocity-file reader.
//
// The three particle arrays live in one allocation of 7 doubles a slot;
// `slotCount` records how many slots it holds, so an instance whose count
// could not be sized (or was changed without a reallocation) never indexes
// past its arrays. The reader decodes the little-endian fields byte by byte,
// whatever the machine's byte order, and takes one 52-byte record at a time.
#include "splash/splash_instance.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "cache/velocity_file.h"

namespace {

constexpr std::size_t kDoublesPerSlot = 7;

static_assert(std::size_t(kMaxParticles) <= SIZE_MAX / (kDoublesPerSlot * sizeof(double)),
              "particle arrays must be sizeable without overflow");

void report(const SplashInstance *inst, CacheStatus status) {
    if (inst->hooks.report) inst->hooks.report(inst->hooks.context, CacheFile::Velocity, status);
}

void closeInput(SplashInstance *inst) {
    if (inst->velocityIn) {
        std::fclose(inst->velocityIn);
        inst->velocityIn = nullptr;
    }
}

} // namespace

int usableSlots(const SplashInstance *inst) noexcept {
    if (inst->Particles <= 0 || !inst->birthTime) return 0;
    return inst->Particles < inst->slotCount ? inst->Particles : inst->slotCount;
}

void releaseParticles(SplashInstance *inst) noexcept {
    // birthTime heads the one block that holds all three arrays.
    ::operator delete(inst->birthTime);
    inst->birthTime = inst->particlePos = inst->particleVel = nullptr;
    inst->slotCount = 0;
}

void allocateParticles(SplashInstance *inst) noexcept {
    releaseParticles(inst);
    const int n = inst->Particles;
    // A count that is not positive needs no arrays; one beyond the limit gets
    // none either, and the instance then behaves as having no slots.
    if (n <= 0 || n > kMaxParticles) return;
    const std::size_t slots = std::size_t(n);
    auto *block = static_cast<double *>(
        ::operator new(slots * kDoublesPerSlot * sizeof(double), std::nothrow));
    if (!block) return;
    inst->birthTime = block;
    inst->particlePos = block + slots;
    inst->particleVel = block + 4 * slots;
    inst->slotCount = n;
    resetParticles(inst);
}

void resetParticles(SplashInstance *inst) noexcept {
    const int n = usableSlots(inst);
    for (int i = 0; i < n; ++i) {
        inst->birthTime[i] = -1.0;
        inst->particlePos[3 * i + 0] = 0.0;
        inst->particlePos[3 * i + 1] = inst->HideY - 0.1;
        inst->particlePos[3 * i + 2] = 0.0;
        inst->particleVel[3 * i + 0] = 0.0;
        inst->particleVel[3 * i + 1] = 0.0;
        inst->particleVel[3 * i + 2] = 0.0;
    }
}

int findFreeParticle(const SplashInstance *inst) noexcept {
    const int n = usableSlots(inst);
    for (int i = 0; i < n; ++i) {
        if (!(inst->birthTime[i] >= 0.0)) return i; // negative or not a number
    }
    return -1;
}

void openVelocityInput(SplashInstance *inst) noexcept {
    closeInput(inst);

    // The name is outside input: never read past the field for a terminator.
    const FieldName name(inst->Filename);

    std::FILE *f = std::fopen(name.text, "rb");
    if (!f) {
        report(inst, CacheStatus::CannotOpen);
        inst->eventFrame = -1;
        return;
    }
    const CacheStatus status = cache::readVelocityPreamble(f);
    if (status != CacheStatus::Ok) {
        report(inst, status);
        std::fclose(f);
        inst->eventFrame = -1;
        return;
    }
    inst->velocityIn = f;
}

void readVelocityEvent(SplashInstance *inst) noexcept {
    cache::VelocityEvent e;
    // End of the file, or a last record cut short: the stream ends here.
    if (!inst->velocityIn || !cache::readVelocityEvent(inst->velocityIn, &e)) {
        inst->eventFrame = -1;
        return;
    }
    inst->eventFrame = e.frame;
    for (int k = 0; k < 3; ++k) {
        inst->eventPos[k] = e.position[k];
        inst->eventVel[k] = e.velocity[k];
    }
}

void initSplashInstance(SplashInstance *inst) noexcept {
    inst->noise.seed = 4518;
    initNoise(&inst->noise, 0.3);
}

void closeSplashInstance(SplashInstance *inst) noexcept {
    closeInput(inst);
    releaseParticles(inst);
}

void copySplashInstance(const SplashInstance *from, SplashInstance *to) noexcept {
    if (!from || !to || from == to) return;
    closeInput(to);
    releaseParticles(to);
    *to = *from;
    // The copy shares nothing: no stream until its next open, arrays of its own.
    to->velocityIn = nullptr;
    to->birthTime = to->particlePos = to->particleVel = nullptr;
    to->slotCount = 0;
    allocateParticles(to);
}
