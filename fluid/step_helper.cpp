/*
 * Passes one job at a time to a second thread through fields guarded by mutex_: start fills them
 * and sets pending_, loop runs the job unlocked and clears it, so another start needs a wait
 * first.
 */
#include "fluid/step_helper.h"

#include <new>

StepHelper *StepHelper::create() noexcept {
    auto *h = new (std::nothrow) StepHelper;
    if (!h) return nullptr;
    try {
        h->thread_ = std::thread([h] { h->loop(); });
    } catch (...) {
        delete h;
        return nullptr;
    }
    return h;
}

StepHelper::~StepHelper() {
    // When std::thread threw in create there is no thread, and join would throw.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    go_.notify_one();
    thread_.join();
}

void StepHelper::start(Work work, FluidInstance *inst, int part, int row) noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = work;
        inst_ = inst;
        part_ = part;
        row_ = row;
        pending_ = true;
    }
    go_.notify_one();
}

void StepHelper::wait() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when nothing was started, as pending_ begins false.
    done_.wait(lock, [this] { return !pending_; });
}

void StepHelper::loop() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        go_.wait(lock, [this] { return pending_ || quit_; });
        // Tested before the work is taken, so a job still pending at quit is dropped.
        if (quit_) return;
        const Work work = work_;
        FluidInstance *const inst = inst_;
        const int part = part_, row = row_;
        lock.unlock();
        work(inst, part, row);
        lock.lock();
        pending_ = false;
        done_.notify_one();
    }
}
