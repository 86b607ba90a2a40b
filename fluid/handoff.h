// The lock and condition variable of the module's hand-offs between threads
// (the frame writer, the step pool): on Windows the system's slim lock and
// condition variable; elsewhere the C++ library's. The C++ library's on
// Windows are built on kernel objects, and under Wine every wake-up through
// them is a round trip to its server, which is single-threaded and can be
// busy freeing a file for tens of milliseconds.
#pragma once

#ifdef _WIN32
#include <mutex>

class HandoffLock {
public:
    HandoffLock() = default;
    HandoffLock(const HandoffLock &) = delete;
    HandoffLock &operator=(const HandoffLock &) = delete;
    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class HandoffCondition;
    void *srw_ = nullptr; // an SRWLOCK, initialised as all zero
};

class HandoffCondition {
public:
    HandoffCondition() = default;
    HandoffCondition(const HandoffCondition &) = delete;
    HandoffCondition &operator=(const HandoffCondition &) = delete;
    template <class Ready> void wait(std::unique_lock<HandoffLock> &lock, Ready ready) {
        while (!ready()) sleep(*lock.mutex());
    }
    void notify_one() noexcept;
    void notify_all() noexcept;

private:
    void sleep(HandoffLock &lock) noexcept;
    void *cv_ = nullptr; // a CONDITION_VARIABLE, initialised as all zero
};
#else
#include <condition_variable>
#include <mutex>

using HandoffLock = std::mutex;
using HandoffCondition = std::condition_variable;
#endif
