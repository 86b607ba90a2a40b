#include "fluid/step_pool.h"

#include <new>

namespace {

// Every pool alive, for stopStepPools.
std::mutex liveMutex;
StepPool *livePools = nullptr;

} // namespace

StepPool::StepPool() = default;

StepPool *StepPool::create(int workers) noexcept {
    if (workers < 1) return nullptr;
    auto *p = new (std::nothrow) StepPool;
    if (!p) return nullptr;
    try {
        p->workers_.reserve(std::size_t(workers));
        for (int i = 0; i < workers; ++i) p->workers_.emplace_back([p] { p->loop(); });
    } catch (...) {
        // Whatever started serves.
    }
    if (p->workers_.empty()) {
        delete p;
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(liveMutex);
    p->nextLive_ = livePools;
    if (livePools) livePools->prevLive_ = p;
    livePools = p;
    return p;
}

StepPool::~StepPool() {
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        if (prevLive_)
            prevLive_->nextLive_ = nextLive_;
        else if (livePools == this)
            livePools = nextLive_;
        if (nextLive_) nextLive_->prevLive_ = prevLive_;
    }
    stop();
}

void StepPool::stop() noexcept {
    std::lock_guard<std::mutex> one(stopping_);
    {
        std::lock_guard<HandoffLock> lock(mutex_);
        quit_ = true;
    }
    go_.notify_all();
    // A worker is either waiting for a run, which quit_ ends, or inside one,
    // whose items end on their own. The vector stays as it is: a run on
    // another thread may be reading its size.
    for (std::thread &t : workers_)
        if (t.joinable()) t.join();
}

int StepPool::take(Work work, void *context, int items) noexcept {
    int done = 0;
    for (int i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < items; ++done) work(context, i);
    return done;
}

void StepPool::run(Work work, void *context, int items, int threads) noexcept {
    if (items <= 0) return;
    std::unique_lock<HandoffLock> lock(mutex_);
    if (quit_ || workers_.empty() || items == 1 || threads == 1) {
        lock.unlock();
        for (int i = 0; i < items; ++i) work(context, i);
        return;
    }
    // A worker that woke too late for the last run may still be looking
    // at it; the counter is not reset under it.
    done_.wait(lock, [this] { return busy_ == 0; });
    work_ = work;
    context_ = context;
    items_ = items;
    takers_ = threads > 1 ? threads - 1 : int(workers_.size());
    finished_ = 0;
    next_.store(0, std::memory_order_relaxed);
    ++generation_;
    lock.unlock();
    go_.notify_all();

    const int mine = take(work, context, items);
    lock.lock();
    finished_ += mine;
    done_.wait(lock, [this] { return finished_ == items_ && busy_ == 0; });
}

void StepPool::loop() noexcept {
    std::unique_lock<HandoffLock> lock(mutex_);
    unsigned seen = generation_;
    for (;;) {
        go_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        if (takers_ <= 0) continue; // enough threads share this run
        --takers_;
        const Work work = work_;
        void *const context = context_;
        const int items = items_;
        ++busy_;
        lock.unlock();
        const int mine = take(work, context, items);
        lock.lock();
        finished_ += mine;
        --busy_;
        if (busy_ == 0) done_.notify_all();
    }
}

void stopStepPools() noexcept {
    std::lock_guard<std::mutex> lock(liveMutex);
    for (StepPool *p = livePools; p; p = p->nextLive_) p->stop();
}
