// The step's worker threads end cleanly however their instances end: one
// destroyed while another steps on a second thread, every pool stopped by
// the module's shutdown in the middle of a step, many instances destroyed
// after it, copies made and destroyed on two threads at once. The host
// calls one instance from one thread only, so every thread here has
// instances of its own. The module is the copy linked into this program,
// where the step's thread count can be forced onto small grids.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fluid/fast_kernels.h"
#include "fluid/step_pool.h"
#include "host/handler.h"
#include "host/host.h"
#include "host/module_file.h"
#include "plugin/records.h"
#include "tests/support/harness.h"
#include "tool/resume/run.h"

namespace {

constexpr int kFrames = 24;

std::vector<std::string> settings() {
    return {"Version 111",
            "MinX 0",
            "MaxX 39",
            "MinZ 0",
            "MaxZ 39",
            "GridX 40",
            "GridZ 40",
            "Rho 1000",
            "AirPressure 101000",
            "WaveScale 1",
            "StepsPerFrame 12",
            "MaxStep 0.02",
            "CoreRadius 2",
            "Falloff 5",
            "Prefix FluidNull",
            "EffectorStrength 5000",
            "VelocityFilename t.vel",
            "Threshold 1",
            "FirstFrame 0",
            "LastFrame 60",
            "Damping 1",
            "EdgeDamping 20",
            "Edge 3",
            "Flags 0",
            "SurfaceFilename t.fsf"};
}

struct Linked {
    host::ModuleFile module;
    host::Host host;
    host::Handler fluid;
    // wave: how many steps may go through the rows at once (setStepWave).
    explicit Linked(int wave = StepWave::Off)
        : host(harness::scene(
              {harness::displaced(harness::gridItem("Water", 0, 0, 39, 39, 40, 40), harness::kFluid),
               harness::keyedItem("FluidNull1", {{0, {5, 4, 5}}, {8, {15, 0, 20}}, {24, {34, 0, 30}}})})),
          fluid(host, (module.adopt(resume::linkedModule(), "linked"), module), harness::kFluid) {
        // Three threads a step on this 41-row grid: every instance has a pool.
        setStepThreads(3);
        setStepWave(wave);
        EXPECT_EQ(fluid.activate(3), ACTIVATE_OK);
    }
    ~Linked() {
        setStepThreads(StepThreads::Automatic);
        setStepWave(StepWave::Automatic);
    }

    host::Instance make() {
        host::Instance inst = fluid.create(host.itemId("Water"));
        EXPECT_TRUE(inst);
        if (inst) {
            EXPECT_EQ(inst.load(settings()), nullptr);
            EXPECT_NE(inst.as<FluidRecord>()->fluid.stepPool, nullptr);
        }
        return inst;
    }
    // Frames 1 .. to on the instance; the surface's points at the last.
    std::vector<host::Vec3> run(host::Instance &inst, int to, const std::function<void(int)> &each = {}) {
        for (int f = 0; f <= to; ++f) {
            inst.newTime(f, f / 30.0);
            if (each) each(f);
        }
        return inst.evaluate(host.scene().find("Water")->points);
    }
};

bool samePoints(const std::vector<host::Vec3> &a, const std::vector<host::Vec3> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(host::Vec3)) == 0;
}

} // namespace

// Instance A is created and destroyed over and over, its pool started and
// joined, while B steps on another thread; B's surface is the bits of a
// run alone.
TEST(StepPoolThreads, DestroyingOneInstanceWhileAnotherSteps) {
    Linked m;
    host::Instance alone = m.make();
    const auto want = m.run(alone, kFrames);
    alone.destroy();

    host::Instance b = m.make();
    std::atomic<bool> done{false};
    std::vector<host::Vec3> got;
    std::thread stepper([&] {
        got = m.run(b, kFrames);
        done = true;
    });
    int churned = 0;
    while (!done || churned < 20) {
        host::Instance a = m.make();
        m.run(a, churned % 3);
        a.destroy();
        ++churned;
    }
    stepper.join();
    EXPECT_TRUE(samePoints(got, want));
}

// The module's shutdown stops every pool while an instance is in the middle
// of its steps on another thread: the steps go on on that thread alone, to
// the same bits; the instances the host never destroyed, some idle since
// their last new-time, are destroyed after it without waiting on anything.
// A step at a time, and several steps a pass, a step a thread.
TEST(StepPoolThreads, ShutdownDuringAStepThenDestroyingMany) {
    for (int wave : {StepWave::Off, kMaxStepRun}) {
        SCOPED_TRACE(wave);
        Linked m(wave);
        host::Instance alone = m.make();
        const auto want = m.run(alone, kFrames);
        alone.destroy();

        std::vector<host::Instance> idle;
        for (int i = 0; i < 24; ++i) {
            idle.push_back(m.make());
            m.run(idle.back(), i % 4);
        }
        host::Instance b = m.make();
        std::atomic<int> frame{-1};
        std::vector<host::Vec3> got;
        std::thread stepper([&] { got = m.run(b, kFrames, [&](int f) { frame = f; }); });
        while (frame < kFrames / 2) std::this_thread::yield();
        ASSERT_NE(m.module.descriptor()->shutdown, nullptr);
        m.module.descriptor()->shutdown();
        stepper.join();
        EXPECT_TRUE(samePoints(got, want));
        // Steps after the shutdown run on the caller, to the same bits.
        host::Instance later = m.make();
        EXPECT_TRUE(samePoints(m.run(later, kFrames), want));
        idle.clear();
    }
}

// Items handed out in order may wait for earlier ones, on any number of
// threads the run is limited to, and through a stop from another thread in
// the middle of the run: no more threads take part than allowed, and every
// item runs once.
TEST(StepPoolThreads, ItemsWaitingForEarlierOnesOnLimitedThreads) {
    struct Chain {
        std::atomic<int> done[64];
        std::atomic<int> inside{0}, most{0}, runs{0};
    };
    for (int limit : {0, 1, 2, 3})
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::to_string(limit) + (stop ? ", stopped halfway" : ""));
            StepPool *pool = StepPool::create(5);
            ASSERT_NE(pool, nullptr);
            Chain c;
            for (auto &d : c.done) d = 0;
            std::thread caller([&] {
                pool->run(
                    [](void *context, int i) {
                        auto &c = *static_cast<Chain *>(context);
                        const int now = ++c.inside;
                        for (int m = c.most; now > m && !c.most.compare_exchange_weak(m, now);) {
                        }
                        while (i > 0 && c.done[i - 1] == 0) std::this_thread::yield();
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        ++c.runs;
                        --c.inside;
                        c.done[i] = 1;
                    },
                    &c, 64, limit);
            });
            if (stop) {
                while (c.done[31] == 0) std::this_thread::yield();
                pool->stop();
            }
            caller.join();
            EXPECT_EQ(c.runs, 64);
            EXPECT_LE(c.most, limit == 0 ? pool->threads() : limit);
            delete pool;
        }
}
// Two threads, each with instances of its own, create, load, copy, step and
// destroy as fast as they can.
TEST(StepPoolThreads, CopyAndDestroyChurnOnTwoThreads) {
    Linked m;
    host::Instance alone = m.make();
    const auto want = m.run(alone, 3);
    alone.destroy();
    std::atomic<int> wrong{0};
    auto churn = [&] {
        for (int i = 0; i < 60; ++i) {
            host::Instance from = m.make();
            host::Instance to = m.make();
            m.run(from, i % 2);
            EXPECT_EQ(to.copyFrom(from), nullptr);
            from.destroy();
            if (!samePoints(m.run(to, 3), want)) ++wrong;
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(wrong, 0);
}
