#pragma once

#include <pthread.h>

namespace Tr {

// Recursive mutual-exclusion lock: the owning thread may enter again and must
// leave as often as it entered. A thread that has to wait sleeps in the
// kernel, and the owner meanwhile runs at the priority of its highest waiter
// (priority inheritance): a real-time thread (the runtime dispatcher, the
// timer) waiting for an owner of normal priority is not kept waiting by other
// normal work that would otherwise preempt the owner.
class ZLock {
public:
    ZLock();
    virtual ~ZLock();

    ZLock(const ZLock&) = delete;
    ZLock& operator=(const ZLock&) = delete;

    // Throws std::system_error when the lock cannot be taken (never for a
    // lock used as documented).
    void enter();
    void leave() noexcept;

private:
    pthread_mutex_t mutex;
};

// Leaves the lock at the end of its scope, also when an exception passes.
// A null lock is allowed and makes the guard do nothing.
class ZLockGuard {
public:
    explicit ZLockGuard(ZLock* lockToHold) : lock(lockToHold)
    {
        if (lock != nullptr)
            lock->enter();
    }
    explicit ZLockGuard(ZLock& lockToHold) : ZLockGuard(&lockToHold) {}
    ~ZLockGuard()
    {
        if (lock != nullptr)
            lock->leave();
    }

    ZLockGuard(const ZLockGuard&) = delete;
    ZLockGuard& operator=(const ZLockGuard&) = delete;

private:
    ZLock* lock;
};

} // namespace Tr
