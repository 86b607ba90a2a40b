// The velocity event file as the splash handler reads it. The first input
// byte picks the slot count, the particles per event and the spread; the
// rest is the file. Each open and event read is checked against the file's
// bytes: a bad version leaves no stream and no event, each whole record
// comes out as it stands, a record cut short ends the stream, and the end
// stays the end. New-time then launches from the same file and evaluate
// places every point.
#include <climits>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "splash/flight.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::quietHost();
    const std::uint8_t pick = data[0];
    const std::uint8_t *bytes = data + 1;
    const std::size_t len = size - 1;
    const std::string &file = fuzz::scratchFile("in.vel");
    fuzz::writeFile(file, bytes, len);

    const char *error = nullptr;
    auto *inst = static_cast<SplashInstance *>(splashCreate(&error, nullptr));
    FUZZ_CHECK(inst != nullptr);
    inst->Particles = pick & 15;
    inst->PerPoint = (pick >> 4 & 3) == 3 ? INT_MAX : (pick >> 4 & 3);
    if (pick & 64) inst->SpreadPos = inst->SpreadVel = 0.0;
    allocateParticles(inst);
    std::strcpy(inst->Filename, file.c_str());

    const bool opens = len >= 4 && fuzz::int32At(bytes) == 30;
    openVelocityInput(inst);
    FUZZ_CHECK((inst->velocityIn != nullptr) == opens);
    if (!opens) FUZZ_CHECK(inst->eventFrame == -1);

    const std::size_t records = opens && len >= 28 ? (len - 28) / 52 : 0;
    for (std::size_t k = 0; k < records; ++k) {
        const std::uint8_t *r = bytes + 28 + 52 * k;
        readVelocityEvent(inst);
        FUZZ_CHECK(inst->eventFrame == fuzz::int32At(r));
        for (int c = 0; c < 3; ++c) {
            FUZZ_CHECK(sameBits(inst->eventPos[c], fuzz::doubleAt(r + 4 + 8 * c)));
            FUZZ_CHECK(sameBits(inst->eventVel[c], fuzz::doubleAt(r + 28 + 8 * c)));
        }
    }
    for (int k = 0; k < 2; ++k) {
        readVelocityEvent(inst);
        FUZZ_CHECK(inst->eventFrame == -1);
    }

    const int frames[] = {0, 1, 2, 3, 10, 1000, 1, INT_MAX, INT_MAX};
    for (int f : frames) {
        splashNewTime(inst, nullptr, f, f / 30.0);
        for (int k = -1; k <= inst->slotCount; ++k) {
            DisplacedPoint pt{};
            pt.source[0] = k / 1000.0;
            splashEvaluate(inst, &pt);
        }
    }
    void *copy = splashCreate(&error, nullptr);
    splashCopy(inst, copy);
    FUZZ_CHECK(static_cast<SplashInstance *>(copy)->velocityIn == nullptr);
    splashDestroy(copy);
    splashDestroy(inst);
    return 0;
}
