#pragma once

#include "foundation/ZPriorityMutex.h"

#include <pthread.h>

#include <chrono>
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

    // False once `deadline` has passed.
    bool wait_until(std::unique_lock<ZPriorityMutex>& lock, std::chrono::steady_clock::time_point deadline);
    // ready() as it stands when the wait ends.
    template <typename Predicate>
    bool wait_for(std::unique_lock<ZPriorityMutex>& lock, std::chrono::steady_clock::duration time, Predicate ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (!ready())
            if (!wait_until(lock, deadline))
                return ready();
        return true;
    }

private:
    pthread_cond_t condition;
};

} // namespace Tr
