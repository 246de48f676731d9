#include "foundation/ZRWLock.h"

#include <stdexcept>
#include <vector>

namespace Tr {

namespace {

// Per-thread record of the read holds this thread has, so a nested read can
// pass a waiting writer. Threads rarely hold more than one or two locks, so a
// small trivially-initialised table is searched first (no TLS constructor on
// the hot path); the vector only takes the overflow.
struct ReadHold {
    const void* lock;
    int count;
};

constexpr int inlineHoldCount = 8;

struct ReadHoldTable {
    ReadHold holds[inlineHoldCount];
    int used; // entries [0, used) may be in use
};

thread_local ReadHoldTable readHolds;
thread_local std::vector<ReadHold> overflowHolds;

ReadHold* findHold(const void* lock)
{
    for (int i = 0; i < readHolds.used; ++i)
        if (readHolds.holds[i].lock == lock)
            return &readHolds.holds[i];
    if (readHolds.used == inlineHoldCount)
        for (ReadHold& hold : overflowHolds)
            if (hold.lock == lock)
                return &hold;
    return nullptr;
}

void addHold(const void* lock)
{
    if (ReadHold* hold = findHold(lock)) {
        ++hold->count;
        return;
    }
    for (int i = 0; i < readHolds.used; ++i) {
        if (readHolds.holds[i].lock == nullptr) {
            readHolds.holds[i] = {lock, 1};
            return;
        }
    }
    if (readHolds.used < inlineHoldCount) {
        readHolds.holds[readHolds.used++] = {lock, 1};
        return;
    }
    overflowHolds.push_back({lock, 1});
}

// False when this thread holds no read hold of the lock.
bool dropHold(const void* lock)
{
    ReadHold* hold = findHold(lock);
    if (hold == nullptr)
        return false;
    if (--hold->count > 0)
        return true;
    if (hold >= readHolds.holds && hold < readHolds.holds + inlineHoldCount) {
        hold->lock = nullptr;
        while (readHolds.used > 0 && readHolds.holds[readHolds.used - 1].lock == nullptr)
            --readHolds.used;
    } else {
        *hold = overflowHolds.back();
        overflowHolds.pop_back();
    }
    return true;
}

} // namespace

void ZRWLock::lock(bool write)
{
    if (write)
        lockWrite();
    else
        lockRead();
}

void ZRWLock::unlock(bool write)
{
    if (write)
        unlockWrite();
    else
        unlockRead();
}

void ZRWLock::lockRead()
{
    // Nested read, or the writer reading: no writer can get in (or it is us),
    // so count in at once.
    if (findHold(this) != nullptr || owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        state.fetch_add(1, std::memory_order_relaxed);
        addHold(this);
        return;
    }

    uint32_t current = state.load(std::memory_order_relaxed);
    while ((current & writerBit) == 0) {
        if (state.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            addHold(this);
            return;
        }
    }

    // A writer is present: wait for its last unlock.
    {
        std::unique_lock<std::mutex> hold(waitMutex);
        for (;;) {
            current = state.load(std::memory_order_relaxed);
            if ((current & writerBit) == 0) {
                if (state.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed))
                    break;
                continue;
            }
            readersMayEnter.wait(hold);
        }
    }
    addHold(this);
}

void ZRWLock::unlockRead()
{
    if (!dropHold(this))
        return;
    uint32_t current = state.load(std::memory_order_relaxed);
    for (;;) {
        const bool lastBeforeWaitingWriter = (current & writerBit) != 0 && (current & readerMask) == 1
            && owner.load(std::memory_order_relaxed) != std::this_thread::get_id();
        if (lastBeforeWaitingWriter)
            break;
        if (state.compare_exchange_weak(current, current - 1, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    // The last reader leaves while a writer waits for that. Counting out under
    // the wait mutex keeps the writer from going on (and perhaps destroying
    // this lock) before we are done with it.
    std::lock_guard<std::mutex> hold(waitMutex);
    state.fetch_sub(1, std::memory_order_release);
    readersGone.notify_one();
}

void ZRWLock::lockWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner.load(std::memory_order_relaxed) == self) {
        ++writeDepth;
        return;
    }
    if (findHold(this) != nullptr)
        throw std::logic_error("ZRWLock: a thread holding the read side asked for the write side");

    writersMutex.lock();
    uint32_t current = state.fetch_or(writerBit, std::memory_order_acq_rel);
    if ((current & readerMask) != 0) {
        std::unique_lock<std::mutex> hold(waitMutex);
        readersGone.wait(hold, [this] { return (state.load(std::memory_order_acquire) & readerMask) == 0; });
    }
    owner.store(self, std::memory_order_relaxed);
    writeDepth = 1;
}

void ZRWLock::unlockWrite()
{
    if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return;
    if (--writeDepth > 0)
        return;
    owner.store(std::thread::id(), std::memory_order_relaxed);
    state.fetch_and(~writerBit, std::memory_order_release);
    { std::lock_guard<std::mutex> hold(waitMutex); }
    readersMayEnter.notify_all();
    writersMutex.unlock();
}

} // namespace Tr
