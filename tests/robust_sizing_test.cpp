// Grid sizes and particle counts straight from a settings block, through the
// module file: anything up to 2147483647 or negative. None may overflow or
// allocate absurd memory (the limits: kMaxNodes nodes, kMaxParticles slots),
// and an instance left without buffers or arrays, refused or because the
// allocation failed, stays safe to advance, evaluate, save, copy, edit and
// destroy.
#include <gtest/gtest.h>

#ifdef _WIN32
#define PSAPI_VERSION 2 // GetProcessMemoryInfo from kernel32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fluid/fluid_instance.h"
#include "splash/splash_instance.h"
#include "tests/splash_files.h"
#include "tests/support/harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define ONDARA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ONDARA_UNDER_ASAN 1
#endif
#endif

namespace {

using Lines = std::vector<std::string>;

Lines fluidBlock(const std::string &gridX, const std::string &gridZ, int flags = 0) {
    return harness::fluidBlock(
        {{"GridX", gridX}, {"GridZ", gridZ}, {"Edge", "0.500000"}, {"Flags", std::to_string(flags)}});
}

Lines splashBlock(const std::string &particles) {
    return {"Version 110",        "Particles " + particles, "HideY -999.000000", "PerPoint 2",
            "SpreadPos 0.500000", "SpreadVel 0.500000",     "VScale 1.000000",   "Filename Ondara.vel"};
}

// The largest resident set so far, in MB.
long peakMB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
    return long(c.PeakWorkingSetSize / (1024 * 1024));
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
#endif
}

// A scene with a 4 x 4 water grid under an effector and 40 particle points;
// runs in a folder of its own so that the settings' relative file names
// (Ondara.fsf, Ondara.vel) land there.
class Sizing : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        // Something to play back and to launch from, so that a missing
        // buffer would be written to.
        splashtest::writeFile("Ondara.vel",
                              splashtest::velocityBytes({{1, {0.01, 0, 0}, {0, 5, 0}}, {2, {0.02, 0, 0}, {1, 5, 0}}}));
        std::ofstream("Ondara.fsf", std::ios::binary) << std::string(2000, '\1');
    }
    void TearDown() override { std::filesystem::current_path(old_); }

    // A death test's child ends without destructors: its own folder goes
    // first, once what held its files open is gone (Windows keeps the folder
    // of an open file).
    [[noreturn]] void endChild(int code) {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(dir_.path(), ec);
        std::_Exit(code);
    }

    static host::Scene scene() {
        return harness::scene({harness::gridItem("Water", 0, 0, 3, 3, 4, 4),
                               harness::item("FluidNull1", {1.5, 0.0, 1.5}), harness::particleItem("Drops", 40)});
    }

    // Every point where the host preset it: nothing to show.
    static void expectUntouched(const std::vector<host::Vec3> &got, const std::vector<float> &points,
                                const std::string &what) {
        ASSERT_EQ(got.size() * 3, points.size()) << what;
        for (std::size_t k = 0; k < got.size(); ++k)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(got[k][c], double(points[3 * k + c])) << what << " point " << k;
    }
    static void expectHidden(const std::vector<host::Vec3> &got, const std::string &what) {
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k][0], 0.0) << what << " point " << k;
            EXPECT_DOUBLE_EQ(got[k][1], -999.1) << what << " point " << k;
            EXPECT_EQ(got[k][2], 0.0) << what << " point " << k;
        }
    }

    harness::TempDir dir_;
    std::filesystem::path old_;
};

// An instance without buffers, live and in playback: every frame and point
// is left as it was, the settings survive a save and a copy, the options
// panel rebuilds nothing it cannot, and nothing writes past a buffer.
void exerciseFluidWithoutBuffers(harness::Rig &rig, host::Instance &water, const std::string &what) {
    auto *f = water.as<FluidInstance>();
    ASSERT_FALSE(hasBuffers(f)) << what;
    EXPECT_EQ(f->bufferBlock, nullptr) << what;
    EXPECT_EQ(f->height, nullptr) << what;
    const Lines saved = water.save();
    for (int frame : {0, 1, 2, 3, 1, 60, 61}) {
        const auto got = rig.frame(water, "Water", frame);
        // Points stay where the host put them (live and playback alike).
        std::vector<float> pts = rig.points("Water");
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k][1], double(pts[3 * k + 1])) << what;
    }
    water.usedItems();
    EXPECT_EQ(water.save(), saved) << what;

    auto copy = rig.create(rig.fluid, "Water");
    EXPECT_EQ(copy.copyFrom(water), nullptr) << what;
    EXPECT_FALSE(hasBuffers(copy.as<FluidInstance>())) << what;
    EXPECT_EQ(copy.save(), saved) << what;
    rig.frame(copy, "Water", 0);
    rig.frame(copy, "Water", 1);

    rig.panels().ok();
    EXPECT_EQ(rig.options(water), 0) << what;
    EXPECT_FALSE(hasBuffers(f)) << what;
    EXPECT_EQ(water.save(), saved) << what;
}

TEST_F(Sizing, FluidGridsBeyondTheLimitsGetNoBuffersAndStaySafe) {
    const long before = peakMB();
    const struct {
        const char *x, *z;
    } sizes[] = {
        {"2147483647", "2147483647"},
        {"2147483647", "4"},
        {"4", "2147483647"},
        {"-2147483648", "4"},
        {"4", "-1"},
        {"0", "0"},
        {"1", "1"},
        {"1", "4"},
        {"99999999999", "-99999999999"},
        {"46341", "46341"}, // (n+1)^2 overflows 32 bits
        {"4096", "4096"},   // just over 2^24 nodes
        {"65536", "255"},   // 65537 x 256: just over
        {"2", "8388607"},   // 3 x 8388608: over
    };
    for (const auto &s : sizes) {
        for (int flags : {0, 1}) {
            const std::string what = std::string(s.x) + " x " + s.z + (flags ? " playback" : " live");
            harness::Rig rig(scene());
            auto water = rig.create(rig.fluid, "Water", fluidBlock(s.x, s.z, flags));
            ASSERT_TRUE(water) << what;
            const Lines saved = water.save();
            EXPECT_EQ(saved.at(5), std::string("GridX ") + (s.x[0] == '9' ? "2147483647" : s.x)) << what;
            exerciseFluidWithoutBuffers(rig, water, what);
        }
    }
    // Nothing the size of those grids was ever allocated.
    EXPECT_LT(peakMB() - before, 256);
}

TEST_F(Sizing, FluidGridJustInsideTheLimitsIsSizedExactly) {
    // 2^24 nodes would be 1.5 GB: the arithmetic is checked on the instance
    // record; a long narrow grid well inside it gets its buffers.
    harness::Rig rig(scene());
    auto water = rig.create(rig.fluid, "Water", fluidBlock("2", "65535"));
    auto *f = water.as<FluidInstance>();
    ASSERT_TRUE(hasBuffers(f));
    EXPECT_EQ(f->bufferNodes, std::size_t(3) * 65536);
    EXPECT_EQ(f->height[f->bufferNodes - 1], 0.0);
    rig.frame(water, "Water", 0);
    rig.frame(water, "Water", 1);
    FluidInstance probe;
    probe.GridX = probe.GridZ = 4095;
    EXPECT_EQ(gridNodeCount(&probe), std::size_t(kMaxNodes));
    probe.GridX = 4096;
    EXPECT_EQ(gridNodeCount(&probe), 0u);
}

void exerciseSplashWithoutArrays(harness::Rig &rig, host::Instance &drops, const std::string &what) {
    auto *s = drops.as<SplashInstance>();
    ASSERT_EQ(s->birthTime, nullptr) << what;
    EXPECT_EQ(s->slotCount, 0) << what;
    const Lines saved = drops.save();
    for (int frame : {0, 1, 2, 3, 1, 5}) {
        const auto got = rig.frame(drops, "Drops", frame);
        if (frame > 0) {
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k][0], 0.0) << what;
                EXPECT_DOUBLE_EQ(got[k][1], -999.1) << what;
            }
        }
    }
    EXPECT_EQ(drops.save(), saved) << what;
    auto copy = rig.create(rig.splash, "Drops");
    EXPECT_EQ(copy.copyFrom(drops), nullptr) << what;
    EXPECT_EQ(copy.as<SplashInstance>()->birthTime, nullptr) << what;
    EXPECT_EQ(copy.save(), saved) << what;
    rig.frame(copy, "Drops", 0);
    rig.frame(copy, "Drops", 1);
    rig.panels().ok();
    EXPECT_EQ(rig.options(drops), 0) << what;
    EXPECT_EQ(s->birthTime, nullptr) << what;
    EXPECT_EQ(drops.save(), saved) << what;
}

TEST_F(Sizing, ParticleCountsBeyondTheLimitsGetNoArraysAndStaySafe) {
    const long before = peakMB();
    for (const char *count : {"2147483647", "16777217", "99999999999", "0", "-1", "-2147483648"}) {
        harness::Rig rig(scene());
        auto drops = rig.create(rig.splash, "Drops", splashBlock(count));
        ASSERT_TRUE(drops) << count;
        exerciseSplashWithoutArrays(rig, drops, count);
    }
    EXPECT_LT(peakMB() - before, 256);
}

// ---- Allocation failure ---------------------------------------------------
// A size inside the limits whose allocation fails. The address space is
// capped in a child process, so the real allocation fails; AddressSanitizer
// reserves terabytes of shadow and cannot run under such a cap.

#ifndef ONDARA_UNDER_ASAN
#ifdef _WIN32
// No address space limit on Windows: reserve all free address space, then
// give back small pieces worth `headroomMB`, so that nothing larger than the
// pieces can be allocated. Only the 32-bit space can be used up this way.
bool capAddressSpace(long headroomMB) {
    if (sizeof(void *) != 4) return false;
    std::vector<std::pair<void *, SIZE_T>> held;
    held.reserve(1 << 16); // 4 GB in 64 KB pieces at most
    for (SIZE_T piece = SIZE_T(1) << 30; piece >= (SIZE_T(1) << 16); piece /= 2)
        while (void *p = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS)) held.emplace_back(p, piece);
    SIZE_T freed = 0;
    while (!held.empty() && freed < SIZE_T(headroomMB) * 1024 * 1024 && held.back().second <= (SIZE_T(64) << 20)) {
        VirtualFree(held.back().first, 0, MEM_RELEASE);
        freed += held.back().second;
        held.pop_back();
    }
    return freed > 0;
}
#else
// Caps the address space at what the process uses now plus `headroomMB`.
bool capAddressSpace(long headroomMB) {
    long pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages <= 0) return false;
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(headroomMB) * 1024 * 1024;
    rlimit r{cap, cap};
    return setrlimit(RLIMIT_AS, &r) == 0;
}
#endif
#endif

TEST_F(Sizing, FluidBuffersThatCannotBeAllocatedLeaveASafeInstance) {
#ifdef ONDARA_UNDER_ASAN
    GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
        harness::Rig rig(scene());
        auto water = rig.create(rig.fluid, "Water");
        if (!capAddressSpace(256)) return 3;
        // 4095 x 4095 is inside the limit: 1.5 GB, which the cap refuses.
        water.load(fluidBlock("4095", "4095"));
        if (hasBuffers(water.as<FluidInstance>())) return 4;
        exerciseFluidWithoutBuffers(rig, water, "4095 x 4095 without memory");
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EXIT(endChild(child()), ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(Sizing, ParticleArraysThatCannotBeAllocatedLeaveASafeInstance) {
#ifdef ONDARA_UNDER_ASAN
    GTEST_SKIP() << "address space caps do not work under AddressSanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
        harness::Rig rig(scene());
        auto drops = rig.create(rig.splash, "Drops");
        if (!capAddressSpace(256)) return 3;
        // kMaxParticles slots: 900 MB, which the cap refuses.
        drops.load(splashBlock(std::to_string(kMaxParticles)));
        if (drops.as<SplashInstance>()->birthTime) return 4;
        exerciseSplashWithoutArrays(rig, drops, "kMaxParticles without memory");
        return ::testing::Test::HasFailure() ? 1 : 0;
    };
    EXPECT_EXIT(endChild(child()), ::testing::ExitedWithCode(0), "");
#endif
}

} // namespace
