#pragma once

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define VNX_READER_SLOTS_SEQ_CST 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VNX_READER_SLOTS_SEQ_CST 1
#endif
#endif

namespace Tr {

// Per-thread reader slots for read scopes that cost the reader no locked
// instruction. A reader publishes itself in a slot of its own thread with
// plain stores; the rare writer pays instead: it makes every thread of the
// process pass a full memory barrier (heavyFence) and then looks at the slots.
//
// The pattern on both sides (a store-load handshake):
//   reader: publish(slot, word)  - then reads the shared state it guards
//   writer: changes the shared state (or announces itself), heavyFence(),
//           then reads the slots (forEachActive)
// After heavyFence, the writer sees every slot that a reader published before
// it, and every reader that publishes later sees the writer's change.
//
// A slot belongs to one thread and is bound to one object (a lock, a
// reclaimer) at a time; only its thread writes it. Slots of a thread that
// ends go back to the next thread. The memory of a slot is never freed, so a
// writer may look at a slot while its thread ends.
//
// Linux makes the writer's barrier with membarrier(2); where that is not
// available, readers fall back to a full fence of their own. In a
// ThreadSanitizer build both sides use sequentially consistent atomics
// instead (the sanitizer sees neither the system call nor fences): the slot
// store and the writer's announcement or epoch step, and the loads that read
// them, are all sequentially consistent.
class ZReaderSlots {
public:
    struct Slot {
        // The object the slot is bound to; changed only while word is 0.
        std::atomic<const void*> owner{nullptr};
        // 0 while the thread is outside a scope of the owner; otherwise a
        // value of the owner's choosing (never 0).
        std::atomic<uint64_t> word{0};
        // Nesting depth of the thread's scopes of the owner; its thread only.
        int depth = 0;
    };

    // The calling thread's slot bound to the object, or null.
    static Slot* find(const void* object) noexcept
    {
        Record* record = current;
        if (record == nullptr)
            return nullptr;
        for (Record* block = record; block != nullptr; block = block->more.load(std::memory_order_relaxed))
            for (Slot& slot : block->slots)
                if (slot.owner.load(std::memory_order_relaxed) == object)
                    return &slot;
        return nullptr;
    }

    // The calling thread's slot bound to the object, binding one when there is
    // none. Allocates only the first time a thread reads and when a thread is
    // inside scopes of more objects at once than it ever was before.
    static Slot* bind(const void* object)
    {
        if (Slot* slot = find(object))
            return slot;
        return bindSlow(object);
    }

    // Reader side: the thread is inside a scope; what it reads afterwards is
    // ordered after the store as far as writers are concerned.
    static void publish(Slot& slot, uint64_t word) noexcept
    {
#if defined(VNX_READER_SLOTS_SEQ_CST)
        // Paired with sequentially consistent loads and stores of the
        // writer's side (what the reader reads next is ordered through them).
        slot.word.store(word, std::memory_order_seq_cst);
#else
        slot.word.store(word, std::memory_order_release);
        if (barrierKind.load(std::memory_order_relaxed) == kBarrierSystem)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    }

    // Reader side: the thread has left its scope; everything it read before
    // happens before a writer that sees the slot empty.
    static void withdraw(Slot& slot) noexcept
    {
#if defined(VNX_READER_SLOTS_SEQ_CST)
        slot.word.store(0, std::memory_order_seq_cst);
#else
        slot.word.store(0, std::memory_order_release);
#endif
    }

    // Writer side: a full memory barrier on every thread of the process.
    static void heavyFence() noexcept;

    // Writer side (after heavyFence): calls visit(word) for every slot of any
    // thread that is bound to the object and inside a scope.
    template <typename Visit>
    static void forEachActive(const void* object, Visit visit)
    {
        for (Record* record = head.load(std::memory_order_acquire); record != nullptr; record = record->next) {
            for (Record* block = record; block != nullptr; block = block->more.load(std::memory_order_acquire)) {
                for (Slot& slot : block->slots) {
                    // The word first: a word seen as set was published after
                    // the binding that goes with it.
#if defined(VNX_READER_SLOTS_SEQ_CST)
                    const uint64_t word = slot.word.load(std::memory_order_seq_cst);
#else
                    const uint64_t word = slot.word.load(std::memory_order_acquire);
#endif
                    if (word != 0 && slot.owner.load(std::memory_order_relaxed) == object)
                        visit(word);
                }
            }
        }
    }

    // True when some thread is inside a scope of the object (after heavyFence).
    static bool anyActive(const void* object)
    {
        bool found = false;
        forEachActive(object, [&](uint64_t) { found = true; });
        return found;
    }

    // True when writers make the barrier for readers (diagnostics and benchmarks).
    static bool hasSystemBarrier() noexcept;

private:
    static constexpr int kSlotsPerBlock = 6;
    static constexpr int kBarrierUnknown = 0;
    static constexpr int kBarrierSystem = 1;
    static constexpr int kBarrierFence = 2;

    struct Record {
        Slot slots[kSlotsPerBlock];
        // Further slots of the same thread, added when all of these are in use.
        std::atomic<Record*> more{nullptr};
        // Only on the first block: the thread list (fixed once pushed) and
        // whether a thread owns the record.
        Record* next = nullptr;
        std::atomic<bool> claimed{false};
    };

    static Slot* bindSlow(const void* object);
    static Record* claimRecord();
    static void releaseRecord(Record* record) noexcept;

    friend struct ZReaderSlotsThreadEnd;

    static inline thread_local Record* current = nullptr;
    static inline std::atomic<Record*> head{nullptr};
    // Set once, before any writer relies on it; a reader that sees it unset
    // makes a full fence of its own.
    static inline std::atomic<int> barrierKind{0};
};

} // namespace Tr
