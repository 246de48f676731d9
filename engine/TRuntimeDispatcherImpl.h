#pragma once

#include "engine/RuntimeEvent.h"
#include "engine/TRuntimeDispatcher.h"
#include "engine/TRuntimeDispatcherHost.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/ZLinkedList.h"
#include "foundation/ZLock.h"
#include "foundation/ZOwnedList.h"
#include "foundation/ZThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tr {

class TGlobalTranslateParams;

// The engine's worker thread "CX Runtime Dispatcher". It runs what must not run
// on the thread that translated an event: outgoing actions that need a higher
// context level or have a delay, and events posted instead of translated at
// once. Producers on any thread queue items into preallocated entries, so
// queuing an undelayed item never allocates and never waits for the thread; a
// full queue drops the item. A delayed item allocates only while more than
// kDelayedBlockEntries wait at once.
//
// Delayed actions wait in a heap ordered by due time (steady clock, finer than
// a millisecond, so none runs before its delay has passed; equal times in
// arrival order). A delayed item wakes the thread only when it is now the
// earliest; an undelayed one always signals it. With nothing queued and
// nothing delayed the thread sleeps without a time limit. It asks for
// real-time scheduling where the user's limits allow it.
//
// The owner deletes the dispatcher, which stops and joins its thread; it never
// deletes itself.
class TRuntimeDispatcherImpl : public TRuntimeDispatcher, public ZThread {
public:
    static constexpr int32_t kPoolEntries = 1000;
    static constexpr int32_t kDelayedBlockEntries = 50;

    // Starts the thread.
    explicit TRuntimeDispatcherImpl(TRuntimeDispatcherHost& host);
    ~TRuntimeDispatcherImpl() override;

    void setParams(TGlobalTranslateParams* translateParams) { params.store(translateParams); }

    // Queues a copy of the event (its text and bytes included) for translation
    // on the dispatcher thread. False when it was dropped.
    bool postEvent(const TTransEvent& event);

    // Queues the context's translator's outgoing action with a copy of the
    // context and its local variables: to run soon (delay 0 or less) or when
    // due. False when it was dropped.
    bool scheduleAction(const TTransContext& context, int32_t delayMs);

    void flush() override;
    int32_t cancelPosted(TTransEventType type, int32_t arg1) override;
    void visitQueued(TRuntimeEventVisitor* visitor, int32_t kind, TTransEventType type, void* argument) override;
    void visitQueuedOfKind(TRuntimeEventVisitor* visitor, int32_t kind, void* argument) override;
    void visitAllQueued(TRuntimeEventVisitor* visitor, void* argument) override;
    int32_t getQueueFillPercent() override;
    ZLock* getLock() override { return &lock; }

protected:
    void run() override;

private:
    using Clock = std::chrono::steady_clock;

    // Runs the head of the queue: false when it was empty.
    bool processQueued();
    // Runs the earliest delayed item when it is due (or cancelled): true when
    // one ran; otherwise `wakeAt` is when the next falls due (the steady
    // clock's maximum when none waits).
    bool processDelayed(Clock::time_point& wakeAt);
    void finishItem(RuntimeEvent* entry, bool fromDelayed);
    // Under the lock: the heap's order (the earliest at the front).
    static bool dueLater(const RuntimeEvent* a, const RuntimeEvent* b) noexcept;
    static int64_t nowNanos() noexcept;
    void runItem(RuntimeEvent& entry);
    void releaseItem(RuntimeEvent& entry) noexcept;
    // Under the lock (or before the thread starts): one more block of free
    // delayed entries, and room for all of them in the heap.
    void addDelayedBlock();
    void reportOverflow();
    template <typename Select>
    void visitWaiting(TRuntimeEventVisitor* visitor, void* argument, Select select);

    struct DelayedBlock {
        RuntimeEvent entries[kDelayedBlockEntries];
    };

    TRuntimeDispatcherHost& host;
    std::atomic<TGlobalTranslateParams*> params{nullptr};

    ZLock lock; // guards every list below; no item runs while it is held
    std::unique_ptr<RuntimeEvent[]> pool;
    ZOwnedList<DelayedBlock*> delayedBlocks;
    ZLinkedListStack<RuntimeEvent*> delayedFree;
    ZLinkedListStack<RuntimeEvent*> poolFree;
    ZLinkedListQueue<RuntimeEvent*> queue;
    // Capacity for every delayed entry there is, so pushing never allocates.
    std::vector<RuntimeEvent*> delayed;
    uint64_t nextSequence = 0;
};

} // namespace Tr
