#pragma once

#include <mutex>

namespace Tr {

// Recursive mutual-exclusion lock: the owning thread may enter again and must
// leave as often as it entered.
class ZLock {
public:
    ZLock() = default;
    virtual ~ZLock() = default;

    ZLock(const ZLock&) = delete;
    ZLock& operator=(const ZLock&) = delete;

    void enter() { mutex.lock(); }
    void leave() { mutex.unlock(); }

private:
    std::recursive_mutex mutex;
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
