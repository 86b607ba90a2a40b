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

#include "plugin/host_services.h"
#include "cache/byte_order.h"
#include "cache/field_name.h"

namespace {

constexpr std::int32_t kVelocityVersion = 30;
constexpr std::size_t kHeaderRest = 24; // spacings and frame range, not used
constexpr std::size_t kEventBody = 48;  // position and velocity after the frame
constexpr std::size_t kDoublesPerSlot = 7;

static_assert(std::size_t(kMaxParticles) <= SIZE_MAX / (kDoublesPerSlot * sizeof(double)),
              "particle arrays must be sizeable without overflow");

bool readBytes(std::FILE *f, unsigned char *buf, std::size_t n) {
    return std::fread(buf, 1, n, f) == n;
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
    static_assert(kSplashText == kTextField);
    const FieldName name(inst->Filename);

    std::FILE *f = std::fopen(name.text, "rb");
    if (!f) {
        showError(splashHost, "Brisel: Error opening velocity file");
        inst->eventFrame = -1;
        return;
    }
    unsigned char version[4];
    if (!readBytes(f, version, sizeof version)) {
        showError(splashHost, "Brisel: Error reading version from velocity file");
        std::fclose(f);
        inst->eventFrame = -1;
        return;
    }
    if (bytes::getInt32(version) != kVelocityVersion) {
        showError(splashHost, "Bad version number in velocity file");
        std::fclose(f);
        inst->eventFrame = -1;
        return;
    }
    // The rest of the header is skipped; a short one simply yields no event.
    unsigned char rest[kHeaderRest];
    (void)readBytes(f, rest, sizeof rest);
    inst->velocityIn = f;
}

void readVelocityEvent(SplashInstance *inst) noexcept {
    if (!inst->velocityIn) {
        inst->eventFrame = -1;
        return;
    }
    unsigned char frame[4];
    unsigned char body[kEventBody];
    if (!readBytes(inst->velocityIn, frame, sizeof frame) ||
        !readBytes(inst->velocityIn, body, sizeof body)) {
        // End of the file, or a last record cut short: the stream ends here.
        inst->eventFrame = -1;
        return;
    }
    inst->eventFrame = bytes::getInt32(frame);
    for (int k = 0; k < 3; ++k) {
        inst->eventPos[k] = bytes::getDouble(body + 8 * k);
        inst->eventVel[k] = bytes::getDouble(body + 24 + 8 * k);
    }
}

extern "C" void *splashCreate(const char **error, HostItemID item) noexcept {
    auto *inst = new (std::nothrow) SplashInstance;
    if (!inst) {
        if (error) *error = "No memory for new Splash instance.";
        return nullptr;
    }
    // The settings and runtime fields take their defaults from the record.
    inst->noise.seed = 4518;
    initNoise(&inst->noise, 0.3);
    inst->itemId = item;
    return inst;
}

extern "C" void splashDestroy(void *p) noexcept {
    auto *inst = static_cast<SplashInstance *>(p);
    if (!inst) return;
    closeInput(inst);
    releaseParticles(inst);
    delete inst;
}

extern "C" const char *splashCopy(void *fromP, void *toP) noexcept {
    auto *from = static_cast<const SplashInstance *>(fromP);
    auto *to = static_cast<SplashInstance *>(toP);
    if (!from || !to || from == to) return nullptr;
    closeInput(to);
    releaseParticles(to);
    *to = *from;
    // The copy shares nothing: no stream until its next open, arrays of its own.
    to->velocityIn = nullptr;
    to->birthTime = to->particlePos = to->particleVel = nullptr;
    to->slotCount = 0;
    allocateParticles(to);
    return nullptr;
}
