#include "foundation/ZReaderSlots.h"

#include <mutex>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Tr {

namespace {

#if defined(__linux__) && !defined(VNX_READER_SLOTS_SEQ_CST)
bool registerSystemBarrier()
{
    const long supported = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (supported < 0)
        return false;
    const long needed = MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;
    if ((supported & needed) != needed)
        return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
#else
bool registerSystemBarrier()
{
    return false;
}
#endif

} // namespace

// Hands the thread's record back when the thread ends.
struct ZReaderSlotsThreadEnd {
    ZReaderSlots::Record* record = nullptr;
    ~ZReaderSlotsThreadEnd()
    {
        if (record != nullptr)
            ZReaderSlots::releaseRecord(record);
        ZReaderSlots::current = nullptr;
    }
};

namespace {

thread_local ZReaderSlotsThreadEnd threadEnd;

[[maybe_unused]] int decideBarrier()
{
    static std::once_flag once;
    static int kind = 0;
    std::call_once(once, [] { kind = registerSystemBarrier() ? 1 : 2; });
    return kind;
}

// Decided before main, so that readers rarely see it unset.
[[maybe_unused]] const int decidedAtStart = [] {
    ZReaderSlots::heavyFence();
    return 0;
}();

} // namespace

void ZReaderSlots::heavyFence() noexcept
{
#if defined(VNX_READER_SLOTS_SEQ_CST)
    // Nothing to do: both sides order themselves through sequentially
    // consistent operations in this build.
#else
    int kind = barrierKind.load(std::memory_order_acquire);
    if (kind == kBarrierUnknown) {
        kind = decideBarrier();
        barrierKind.store(kind, std::memory_order_release);
    }
#if defined(__linux__)
    if (kind == kBarrierSystem && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
#endif
    // Readers that may have relied on the system barrier cannot exist here:
    // the kind is decided once and a failed call after a successful
    // registration does not happen. A full fence pairs with theirs.
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

bool ZReaderSlots::hasSystemBarrier() noexcept
{
#if defined(VNX_READER_SLOTS_SEQ_CST)
    return false;
#else
    heavyFence();
    return barrierKind.load(std::memory_order_acquire) == kBarrierSystem;
#endif
}

ZReaderSlots::Slot* ZReaderSlots::bindSlow(const void* object)
{
    Record* record = current;
    if (record == nullptr) {
        record = claimRecord();
        current = record;
        threadEnd.record = record;
    }
    // A slot that was never bound, else one whose scopes have all ended.
    Slot* idle = nullptr;
    for (Record* block = record; block != nullptr; block = block->more.load(std::memory_order_relaxed)) {
        for (Slot& slot : block->slots) {
            if (slot.owner.load(std::memory_order_relaxed) == nullptr) {
                slot.owner.store(object, std::memory_order_relaxed);
                return &slot;
            }
            if (idle == nullptr && slot.depth == 0)
                idle = &slot;
        }
    }
    if (idle != nullptr) {
        // Its word is 0: a writer that sees the word set later also sees
        // this binding.
        idle->owner.store(object, std::memory_order_relaxed);
        return idle;
    }
    Record* block = record;
    while (block->more.load(std::memory_order_relaxed) != nullptr)
        block = block->more.load(std::memory_order_relaxed);
    auto* extra = new Record();
    extra->slots[0].owner.store(object, std::memory_order_relaxed);
    block->more.store(extra, std::memory_order_release);
    return &extra->slots[0];
}

ZReaderSlots::Record* ZReaderSlots::claimRecord()
{
    for (Record* record = head.load(std::memory_order_acquire); record != nullptr; record = record->next) {
        bool expected = false;
        if (!record->claimed.load(std::memory_order_relaxed)
            && record->claimed.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return record;
    }
    auto* record = new Record();
    record->claimed.store(true, std::memory_order_relaxed);
    Record* first = head.load(std::memory_order_relaxed);
    do {
        record->next = first;
    } while (!head.compare_exchange_weak(first, record, std::memory_order_release, std::memory_order_relaxed));
    return record;
}

void ZReaderSlots::releaseRecord(Record* record) noexcept
{
    for (Record* block = record; block != nullptr; block = block->more.load(std::memory_order_relaxed)) {
        for (Slot& slot : block->slots) {
            slot.word.store(0, std::memory_order_release);
            slot.depth = 0;
            slot.owner.store(nullptr, std::memory_order_relaxed);
        }
    }
    record->claimed.store(false, std::memory_order_release);
}

} // namespace Tr
