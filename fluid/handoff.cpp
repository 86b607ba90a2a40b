/*
 * Implements the Windows lock and condition variable on the system's slim ones, by casting the
 * plain pointer members to the system types; elsewhere it compiles to nothing.
 */
#include "fluid/handoff.h"

#ifdef _WIN32
#include <windows.h>

static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *),
              "the system's lock and condition variable are one pointer each");

void HandoffLock::lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }

void HandoffLock::unlock() noexcept { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srw_)); }

// Gives up the lock while asleep and holds it again on return. Wake-ups can be spurious, so wait()
// tests its condition after each one.
void HandoffCondition::sleep(HandoffLock &lock) noexcept {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cv_), reinterpret_cast<PSRWLOCK>(&lock.srw_),
                              INFINITE, 0);
}

void HandoffCondition::notify_one() noexcept { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }

void HandoffCondition::notify_all() noexcept {
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_));
}
#endif
