// The splash settings block, one input line per read-line. Whatever the
// lines hold, the file name stays terminated, the particle arrays match the
// slot count (or there are none), a save reads back to the same save, and
// the loaded instance can be copied, advanced, evaluated and destroyed.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "plugin/settings/splash_block.h"
#include "splash/flight.h"
#include "plugin/splash_handler.h"
#include "abi/host_api.h"

namespace {

SplashInstance *create() {
    const char *error = nullptr;
    auto *inst = static_cast<SplashInstance *>(splashCreate(&error, nullptr));
    FUZZ_CHECK(inst != nullptr && error == nullptr);
    return inst;
}

void checkInstance(const SplashInstance *inst) {
    FUZZ_CHECK(std::memchr(inst->Filename, 0, kSplashText) != nullptr);
    const bool sizeable = inst->Particles > 0 && inst->Particles <= kMaxParticles;
    if (!sizeable) FUZZ_CHECK(inst->slotCount == 0 && inst->birthTime == nullptr);
    if (inst->birthTime) FUZZ_CHECK(inst->slotCount == inst->Particles);
    FUZZ_CHECK(usableSlots(inst) <= inst->slotCount);
}

// A few frames with no velocity file to read (the input's file name is not
// ours to open), every point of the slots and some beyond.
void drive(SplashInstance *inst) {
    if (inst->slotCount > 4096) return;
    std::strcpy(inst->Filename, fuzz::scratchFile("none.vel").c_str());
    for (int f : {0, 1, 2, 1, 5}) {
        splashNewTime(inst, nullptr, f, f / 30.0);
        for (int k = -2; k < inst->slotCount + 2; ++k) {
            DisplacedPoint pt{};
            pt.source[0] = k / 1000.0;
            splashEvaluate(inst, &pt);
        }
    }
    FUZZ_CHECK(findFreeParticle(inst) == (usableSlots(inst) > 0 ? 0 : -1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::quietHost();
    fuzz::Lines in(data, size);
    // Slot counts near the limit cost seconds each to allocate; the sizing
    // tests cover them, the fuzzer keeps to the rest.
    const int particles = in.intAt(1, 0);
    if (particles > (1 << 16) && particles <= kMaxParticles) return -1;
    SplashInstance *inst = create();
    FUZZ_CHECK(splashLoad(inst, in.reader()) == nullptr);
    FUZZ_CHECK(in.reads() == 1 || in.reads() == 8);
    checkInstance(inst);

    fuzz::Writer first;
    FUZZ_CHECK(splashSave(inst, first.writer()) == nullptr);
    FUZZ_CHECK(first.lines().size() == 8);

    SplashInstance *again = create();
    const std::string text = first.text();
    fuzz::Lines back(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    splashLoad(again, back.reader());
    FUZZ_CHECK(back.reads() == 8);
    fuzz::Writer second;
    splashSave(again, second.writer());
    FUZZ_CHECK(first.lines() == second.lines());

    FUZZ_CHECK(splashCopy(inst, again) == nullptr);
    checkInstance(again);
    drive(again);
    drive(inst);
    splashDestroy(inst);
    splashDestroy(again);
    return 0;
}
