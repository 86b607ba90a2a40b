// A second thread for the solver's step, owned by one instance: started
// with the instance's buffers and joined when they are released, so that
// a step hands it work without starting a thread or allocating anything.
// It runs only what the step gives it and never calls the host.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

struct FluidInstance;

class StepHelper {
public:
    using Work = void (*)(FluidInstance *, int, int);

    // Null when no thread can be started.
    static StepHelper *create() noexcept;
    // Waits for the thread to end; never while a step is under way.
    ~StepHelper();
    StepHelper(const StepHelper &) = delete;
    StepHelper &operator=(const StepHelper &) = delete;

    // work(inst, part, row) on the helper; returns at once.
    void start(Work work, FluidInstance *inst, int part, int row) noexcept;
    // Until the work given by start has returned.
    void wait() noexcept;

private:
    StepHelper() = default;
    void loop() noexcept;

    std::mutex mutex_;
    std::condition_variable go_, done_;
    bool pending_ = false, quit_ = false;
    Work work_ = nullptr;
    FluidInstance *inst_ = nullptr;
    int part_ = 0, row_ = 0;
    std::thread thread_;
};
