#pragma once

#include "foundation/ZEvent.h"
#include "foundation/ZLock.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace Tr {

// Readers/writer lock guarding data that many threads read at once (every
// translation of every MIDI message takes the read side) and few threads
// change.
//
// - The writer may take the write side again and may also read; the lock is
//   free for others after the matching number of unlocks of each side.
// - A thread holding a read hold must not ask for the write side; doing so
//   throws std::logic_error instead of waiting for itself forever.
// - A writer that has announced itself holds back new readers, but a thread
//   that already holds a read hold takes another at once (a translation may
//   trigger another one on the same thread while a writer waits).
// - Holds are given back by the thread that took them; an unlock by a thread
//   that holds nothing of that side is ignored.
//
// Readers publish themselves in per-thread slots (ZReaderSlots) with plain
// stores, so without a writer the read side costs no locked instruction and
// never waits in the kernel. A writer announces itself, makes every thread
// pass a memory barrier and then waits until no slot shows a reader; a reader
// that finds a writer announced steps back out of its slot and waits.
//
// Real-time threads read (the runtime dispatcher, the timer, translations on
// an input's thread) while a thread of normal priority writes (a project
// load). A reader never waits on a lock that a writer holds without lending
// it priority: it waits for the writer on the writers' lock, which lends the
// writer the priority of its highest waiter, and tells a writer that it left
// through an event, which takes no lock.
class ZRWLock {
public:
    ZRWLock() = default;
    virtual ~ZRWLock() = default;

    ZRWLock(const ZRWLock&) = delete;
    ZRWLock& operator=(const ZRWLock&) = delete;

    void lock(bool write);
    void unlock(bool write);

    // True while a writer holds the write side or has announced that it waits
    // for it (diagnostics and tests).
    bool isWriterPresent() const { return writer.load(std::memory_order_acquire); }

private:
    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();
    // Waits until no other thread holds a read hold.
    void waitForReaders();

    // Set from the moment a writer announces itself until its last write unlock.
    std::atomic<bool> writer{false};
    std::atomic<std::thread::id> owner{};
    int writeDepth = 0; // touched only by the owning thread

    // Held by the writer from its announcement to its last unlock; readers
    // and other writers wait for it here, lending it their priority. Entered
    // once per writer (its nesting is writeDepth's).
    ZLock writers;
    // Set by a reader that leaves while a writer is announced.
    ZEvent readerLeft;
};

// Gives back one hold of the chosen side at the end of its scope, also when an
// exception passes. A null lock makes the guard do nothing.
class ZRWLockGuard {
public:
    ZRWLockGuard(ZRWLock* lockToHold, bool writeSide) : lock(lockToHold), write(writeSide)
    {
        if (lock != nullptr)
            lock->lock(write);
    }
    ZRWLockGuard(ZRWLock& lockToHold, bool writeSide) : ZRWLockGuard(&lockToHold, writeSide) {}
    ~ZRWLockGuard()
    {
        if (lock != nullptr)
            lock->unlock(write);
    }

    ZRWLockGuard(const ZRWLockGuard&) = delete;
    ZRWLockGuard& operator=(const ZRWLockGuard&) = delete;

private:
    ZRWLock* lock;
    bool write;
};

} // namespace Tr
