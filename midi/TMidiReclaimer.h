#pragma once

#include "foundation/ZReaderSlots.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Tr {

// Lets MIDI threads read published objects (filter sets, route targets, port
// slots) without a lock, while other threads replace them. Readers bracket
// their reads with a ReadScope (a few atomic operations, no allocation, no
// waiting). A replaced object is retired and freed once no reader that could
// have seen it is still inside its scope: collect() frees what is safe and
// never waits; synchronize() waits until every scope that began before the
// call has ended.
class TMidiReclaimer {
public:
    TMidiReclaimer();
    ~TMidiReclaimer();

    TMidiReclaimer(const TMidiReclaimer&) = delete;
    TMidiReclaimer& operator=(const TMidiReclaimer&) = delete;

    class ReadScope {
    public:
        explicit ReadScope(TMidiReclaimer& reclaimer) : slot(reclaimer.enter()) {}
        ~ReadScope() { TMidiReclaimer::leave(*slot); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        ZReaderSlots::Slot* slot;
    };

    // Hands over an object that readers can no longer reach through the
    // published pointer; it is deleted once no earlier reader can hold it.
    template <typename T>
    void retire(const T* object)
    {
        if (object != nullptr)
            retireRaw(const_cast<T*>(object), [](void* p) { delete static_cast<T*>(p); });
    }

    void collect();
    // Waits for the readers inside a scope at the time of the call. When the
    // calling thread is itself inside a scope of this reclaimer it cannot wait
    // for itself: it then returns at once, and retired objects are left to a
    // later collect.
    void synchronize();

    // True when the calling thread is inside a scope of this reclaimer.
    bool isReadingOnThisThread() const;

    // Number of retired objects not yet freed (tests and diagnostics).
    int pendingCount();

private:
    struct Retired {
        void* object;
        void (*destroy)(void*);
        uint64_t epoch;
    };

    ZReaderSlots::Slot* enter()
    {
        ZReaderSlots::Slot* slot = ZReaderSlots::bind(this);
        if (slot->depth++ == 0) {
            ZReaderSlots::publish(*slot, epoch.load(std::memory_order_acquire));
#if defined(VNX_READER_SLOTS_SEQ_CST)
            // Without the writer's barrier: a read-modify-write of the epoch
            // orders this scope against the writer's step of it either way.
            epoch.fetch_add(0, std::memory_order_seq_cst);
#endif
        }
        return slot;
    }
    static void leave(ZReaderSlots::Slot& slot) noexcept
    {
        if (--slot.depth == 0)
            ZReaderSlots::withdraw(slot);
    }
    void retireRaw(void* object, void (*destroy)(void*));
    // Moves the epoch on, makes every thread pass a barrier and gives the
    // lowest epoch a reader inside a scope started under (or the new epoch).
    uint64_t advanceAndFindOldestReader();
    // With the writer mutex held: moves into the out list what was retired
    // before the epoch `below`.
    void takeRetiredBefore(uint64_t below, std::vector<Retired>& out);
    static void destroyAll(std::vector<Retired>& list);

    // Starts at 1: a reader's slot holds the epoch it entered under, and 0
    // means outside.
    std::atomic<uint64_t> epoch;
    std::mutex writerMutex; // guards the retired list and the epoch's steps; nobody waits under it
    std::vector<Retired> retired;
};

} // namespace Tr
