#include "foundation/ZRWLock.h"

#include "foundation/ZReaderSlots.h"

#include <chrono>
#include <stdexcept>

namespace Tr {

namespace {

// The word a reader of a ZRWLock publishes in its slot.
constexpr uint64_t kReading = 1;

// A reader that leaves without having seen the writer arrive does not wake
// it; the writer looks at the slots again after this long.
constexpr auto kWriterRecheck = std::chrono::microseconds(200);

#if defined(VNX_READER_SLOTS_SEQ_CST)
constexpr std::memory_order kWriterLoadOrder = std::memory_order_seq_cst;
#else
constexpr std::memory_order kWriterLoadOrder = std::memory_order_acquire;
#endif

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
    ZReaderSlots::Slot* slot = ZReaderSlots::bind(this);
    // A nested read passes a waiting writer: it cannot get in while we read.
    if (slot->depth > 0) {
        ++slot->depth;
        return;
    }
    for (;;) {
        ZReaderSlots::publish(*slot, kReading);
        if (!writer.load(kWriterLoadOrder) || owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            slot->depth = 1; // no writer, or the writer itself reading
            return;
        }
        // A writer has announced itself: step back out and wait for its last
        // unlock on the writers' lock, which runs the writer at this thread's
        // priority meanwhile.
        ZReaderSlots::withdraw(*slot);
        readerLeft.set();
        ZLockGuard waitForWriter(writers);
    }
}

void ZRWLock::unlockRead()
{
    ZReaderSlots::Slot* slot = ZReaderSlots::find(this);
    if (slot == nullptr || slot->depth == 0)
        return;
    if (--slot->depth > 0)
        return;
    if (!writer.load(std::memory_order_relaxed)) {
        ZReaderSlots::withdraw(*slot);
        return;
    }
    // A writer waits for the readers to leave. The event is set before the
    // slot is left: once the writer sees the slot empty it may go on and
    // destroy this lock. A writer that looked between the two looks again
    // after kWriterRecheck.
    readerLeft.set();
    ZReaderSlots::withdraw(*slot);
}

void ZRWLock::waitForReaders()
{
    while (ZReaderSlots::anyActive(this))
        readerLeft.waitUntil(std::chrono::steady_clock::now() + kWriterRecheck);
}

void ZRWLock::lockWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner.load(std::memory_order_relaxed) == self) {
        ++writeDepth;
        return;
    }
    const ZReaderSlots::Slot* slot = ZReaderSlots::find(this);
    if (slot != nullptr && slot->depth > 0)
        throw std::logic_error("ZRWLock: a thread holding the read side asked for the write side");

    writers.enter();
    writer.store(true, std::memory_order_seq_cst);
    // Every reader that published itself before this point is seen below;
    // every later one sees the announcement.
    ZReaderSlots::heavyFence();
    waitForReaders();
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
    writer.store(false, std::memory_order_release);
    // Hands the lock to its waiter of the highest priority, reader or writer.
    writers.leave();
}

} // namespace Tr
