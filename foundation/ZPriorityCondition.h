#pragma once

#include "foundation/ZPriorityMutex.h"

#include <pthread.h>

#include <mutex>

namespace Tr {

// Condition variable for data guarded by a ZPriorityMutex: a waiter gives
// the mutex up while it sleeps and takes it back (lending priority as ever)
// when woken. Notifying takes no lock of the program's, so a real-time
// thread may notify; wakes may be spurious, so waits take a predicate.
class ZPriorityCondition {
public:
    ZPriorityCondition();
    ~ZPriorityCondition();

    ZPriorityCondition(const ZPriorityCondition&) = delete;
    ZPriorityCondition& operator=(const ZPriorityCondition&) = delete;

    void notify_one() noexcept;
    void notify_all() noexcept;

    // The lock is held on entry and again on return.
    void wait(std::unique_lock<ZPriorityMutex>& lock);
    template <typename Predicate>
    void wait(std::unique_lock<ZPriorityMutex>& lock, Predicate ready)
    {
        while (!ready())
            wait(lock);
    }

private:
    pthread_cond_t condition;
};

} // namespace Tr
