#pragma once

#include <pthread.h>

namespace Tr {

// Makes `mutex` one that lends priority, of the given pthread mutex type; a
// plain one where the system has no priority inheritance. Throws
// std::system_error, naming `owner`, when no mutex can be made.
void initPriorityInheritingMutex(pthread_mutex_t& mutex, int type, const char* owner);

// Mutual-exclusion lock that lends priority: while a thread waits for it,
// the holder runs at the waiter's priority if that is higher, so a real-time
// waiter is not kept waiting by work of middle priority that preempts a
// holder of normal priority. Not recursive. Meets Lockable, so
// std::lock_guard and std::unique_lock take it; ZPriorityCondition waits with it.
class ZPriorityMutex {
public:
    ZPriorityMutex();
    ~ZPriorityMutex();

    ZPriorityMutex(const ZPriorityMutex&) = delete;
    ZPriorityMutex& operator=(const ZPriorityMutex&) = delete;

    // Throws std::system_error when the lock cannot be taken (never for a
    // lock used as documented).
    void lock();
    bool try_lock() noexcept;
    void unlock() noexcept;

    pthread_mutex_t* native_handle() noexcept { return &mutex; }

private:
    pthread_mutex_t mutex;
};

} // namespace Tr
