// Splash instance lifecycle, particle slots and the velocity-file reader.
//
// The three particle arrays live in one allocation of 7 doubles a slot;
// `slotCount` records how many slots it holds, so an instance whose count
// could not be sized (or was changed without a reallocation) never indexes
// past its arrays. Behind them, in the same block, the free-slot bits (see
// the header) make findFreeParticle's lowest free slot a walk down a few
// words instead of a scan from slot 0. The reader decodes the little-endian fields byte by byte,
// whatever the machine's byte order, and takes one 52-byte record at a time.
#include "splash/splash_instance.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "cache/velocity_file.h"

namespace {

constexpr std::size_t kDoublesPerSlot = 7;

static_assert(std::size_t(kMaxParticles) <= SIZE_MAX / (kDoublesPerSlot * sizeof(double)),
              "particle arrays must be sizeable without overflow");

bool isFree(double birth) { return !(birth >= 0.0); } // negative or not a number

// Words of each summary level for n slots; returns the level count.
int freeLayout(std::size_t n, int at[kFreeLevelsMax], std::size_t *total) {
    std::size_t words = (n + 63) / 64, sum = 0;
    int levels = 0;
    for (;;) {
        at[levels++] = int(sum);
        sum += words;
        if (words <= 1) break;
        words = (words + 63) / 64;
    }
    *total = sum;
    return levels;
}

std::size_t levelWords(std::size_t n, int level) {
    std::size_t words = (n + 63) / 64;
    for (int k = 0; k < level; ++k) words = (words + 63) / 64;
    return words;
}

// Level 0 from birthTime, each level above from the one below.
void rebuildFreeBits(SplashInstance *inst) {
    if (!inst->freeBits) return;
    const std::size_t n = std::size_t(inst->slotCount);
    std::uint64_t *bits = inst->freeBits + inst->freeLevelAt[0];
    std::memset(bits, 0, levelWords(n, 0) * sizeof *bits);
    for (std::size_t i = 0; i < n; ++i)
        if (isFree(inst->birthTime[i])) bits[i >> 6] |= std::uint64_t(1) << (i & 63);
    for (int k = 1; k < inst->freeLevels; ++k) {
        const std::uint64_t *below = inst->freeBits + inst->freeLevelAt[k - 1];
        std::uint64_t *up = inst->freeBits + inst->freeLevelAt[k];
        const std::size_t wordsBelow = levelWords(n, k - 1);
        std::memset(up, 0, levelWords(n, k) * sizeof *up);
        for (std::size_t w = 0; w < wordsBelow; ++w)
            if (below[w]) up[w >> 6] |= std::uint64_t(1) << (w & 63);
    }
}

void markFree(SplashInstance *inst, std::size_t i) {
    for (int k = 0; k < inst->freeLevels; ++k) {
        std::uint64_t &word = inst->freeBits[inst->freeLevelAt[k] + (i >> 6)];
        const bool wasEmpty = word == 0;
        word |= std::uint64_t(1) << (i & 63);
        if (!wasEmpty) return; // the levels above already know
        i >>= 6;
    }
}

void markTaken(SplashInstance *inst, std::size_t i) {
    for (int k = 0; k < inst->freeLevels; ++k) {
        std::uint64_t &word = inst->freeBits[inst->freeLevelAt[k] + (i >> 6)];
        word &= ~(std::uint64_t(1) << (i & 63));
        if (word != 0) return; // the word still has a free slot
        i >>= 6;
    }
}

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
    inst->freeBits = nullptr;
    inst->freeLevels = 0;
    inst->slotCount = 0;
}

void allocateParticles(SplashInstance *inst) noexcept {
    releaseParticles(inst);
    const int n = inst->Particles;
    // A count that is not positive needs no arrays; one beyond the limit gets
    // none either, and the instance then behaves as having no slots.
    if (n <= 0 || n > kMaxParticles) return;
    const std::size_t slots = std::size_t(n);
    int at[kFreeLevelsMax];
    std::size_t words = 0;
    const int levels = freeLayout(slots, at, &words);
    static_assert(sizeof(double) == sizeof(std::uint64_t) && alignof(double) >= alignof(std::uint64_t));
    auto *block =
        static_cast<double *>(::operator new((slots * kDoublesPerSlot + words) * sizeof(double), std::nothrow));
    if (!block) return;
    inst->birthTime = block;
    inst->particlePos = block + slots;
    inst->particleVel = block + 4 * slots;
    inst->freeBits = reinterpret_cast<std::uint64_t *>(block + kDoublesPerSlot * slots);
    inst->freeLevels = levels;
    for (int k = 0; k < levels; ++k) inst->freeLevelAt[k] = at[k];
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
    rebuildFreeBits(inst);
}

int findFreeParticle(const SplashInstance *inst) noexcept {
    const int n = usableSlots(inst);
    if (n <= 0 || !inst->freeBits) return -1;
    // Down from the one top word: each set bit names a word below with a free slot.
    std::size_t i = 0;
    for (int k = inst->freeLevels - 1; k >= 0; --k) {
        const std::uint64_t word = inst->freeBits[inst->freeLevelAt[k] + i];
        if (word == 0) return -1; // only the top word can be empty
        i = (i << 6) + std::size_t(std::countr_zero(word));
    }
    // The lowest free slot of all; one at or past Particles means none below it.
    return i < std::size_t(n) ? int(i) : -1;
}

void setBirthTime(SplashInstance *inst, int slot, double t) noexcept {
    if (slot < 0 || slot >= inst->slotCount || !inst->birthTime) return;
    inst->birthTime[slot] = t;
    if (isFree(t))
        markFree(inst, std::size_t(slot));
    else
        markTaken(inst, std::size_t(slot));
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
    closeSplashInstance(to);
    *to = *from;
    // The copy shares nothing: no stream until its next open, arrays of its own.
    to->velocityIn = nullptr;
    to->birthTime = to->particlePos = to->particleVel = nullptr;
    to->freeBits = nullptr;
    to->freeLevels = 0;
    to->slotCount = 0;
    allocateParticles(to);
}
