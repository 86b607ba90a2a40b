// Worker threads for the solver's step, owned by one instance: started with
// the instance's buffers and joined when they are released, so that a step
// hands them work without starting a thread or allocating anything. They run
// only what the step gives them and never call the host.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fluid/handoff.h"

class StepPool {
public:
    using Work = void (*)(void *context, int item);

    // A pool of `workers` threads besides the caller's; null when not even
    // one can be started. Fewer may start than asked for.
    static StepPool *create(int workers) noexcept;
    // Ends and joins the workers; not while this pool's run is under way
    // (the pool's owner calls both).
    ~StepPool();
    StepPool(const StepPool &) = delete;
    StepPool &operator=(const StepPool &) = delete;

    // Threads that share a run: the workers and the caller.
    int threads() const noexcept { return int(workers_.size()) + 1; }

    // work(context, i) for every i below items, on the workers and the
    // caller; returns when all have returned. Which thread runs which item
    // is left to chance, so an item must not depend on it.
    // Items are handed out in order, so an item may wait for an earlier one.
    // At most `threads` threads take part (0: all).
    void run(Work work, void *context, int items, int threads = 0) noexcept;

    // Ends the workers now (module shutdown); later runs go on the caller
    // alone. Safe from any thread, during a run on another and more than
    // once: a run under way finishes its items on its caller, and the join
    // waits only for items being worked, which end.
    void stop() noexcept;

private:
    StepPool();
    void loop() noexcept;
    int take(Work work, void *context, int items) noexcept;

    HandoffLock mutex_;
    HandoffCondition go_, done_;
    unsigned generation_ = 0; // one more for every run
    bool quit_ = false;       // the workers are told to end; runs stay on the caller
    std::mutex stopping_;     // one stop joins at a time
    int busy_ = 0;            // workers inside a run's items
    int finished_ = 0;        // items done in the current run
    Work work_ = nullptr;
    void *context_ = nullptr;
    int items_ = 0;
    int takers_ = 0; // workers that may still join the current run
    std::atomic<int> next_{0};
    std::vector<std::thread> workers_;
    StepPool *prevLive_ = nullptr, *nextLive_ = nullptr;
    friend void stopStepPools() noexcept;
};

// Ends the workers of every pool still alive: for module shutdown, so that
// no thread runs the module's code once the host unloads it, even with
// instances it never destroyed. Their steps then run on the host's thread.
void stopStepPools() noexcept;
