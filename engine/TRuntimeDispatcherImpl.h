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
#include <cstdint>
#include <memory>

namespace Tr {

class TGlobalTranslateParams;

// The engine's worker thread "CX Runtime Dispatcher". It runs what must not run
// on the thread that translated an event: outgoing actions that need a higher
// context level or have a delay, and events posted instead of translated at
// once. Producers on any thread queue items into preallocated entries, so
// queuing an undelayed item never allocates and never waits for the thread; a
// full queue drops the item.
//
// The owner deletes the dispatcher, which stops and joins its thread; it never
// deletes itself.
class TRuntimeDispatcherImpl : public TRuntimeDispatcher,
                               public ZThread,
                               public ZLinkedListSorted<RuntimeEvent*>::Compare {
public:
    static constexpr int32_t kPoolEntries = 1000;
    static constexpr int32_t kDelayedBlockEntries = 50;
    static constexpr int kIdleWaitMillis = 1000;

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

    // Orders the due-time list: by signed difference, so times on both sides
    // of the 32-bit clock's wrap compare correctly.
    int32_t compare(RuntimeEvent* existing, RuntimeEvent* added) override;

protected:
    void run() override;

private:
    // Runs the head of the queue or the due head of the delayed list: 0 when an
    // item was taken, -1 when the list is empty, else the milliseconds until
    // the delayed head is due.
    int32_t processNext(bool fromDelayed);
    void runItem(RuntimeEvent& entry);
    void releaseItem(RuntimeEvent& entry) noexcept;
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
    ZLinkedListSorted<RuntimeEvent*> delayed;
};

} // namespace Tr
