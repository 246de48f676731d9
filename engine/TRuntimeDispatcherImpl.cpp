#include "engine/TRuntimeDispatcherImpl.h"

#include "engine/TGlobalTranslateParams.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/RealTimeScheduling.h"
#include "foundation/ZRWLock.h"

#include <algorithm>
#include <exception>

namespace Tr {

namespace {

constexpr int kTimeCriticalPriority = 2;
constexpr size_t kStackBytes = 100000;
const char* const kOverflowText = "message queue overflow";
// Above the timer thread's: a queued keystroke should not wait for a tick.
constexpr int kRealTimePriority = 20;

} // namespace

TRuntimeDispatcherImpl::TRuntimeDispatcherImpl(TRuntimeDispatcherHost& dispatcherHost)
    : ZThread(TString("CX Runtime Dispatcher")),
      host(dispatcherHost),
      pool(new RuntimeEvent[kPoolEntries])
{
    for (int32_t i = kPoolEntries - 1; i >= 0; --i)
        poolFree.push(&pool[static_cast<size_t>(i)]);
    // The first block of delayed entries is there from the start: a real-time
    // producer (an input's translation, the timer, this thread) scheduling
    // delayed actions takes memory only beyond a block's worth waiting at once.
    addDelayedBlock();
    setPriority(kTimeCriticalPriority);
    setStackSize(kStackBytes);
    start();
}

TRuntimeDispatcherImpl::~TRuntimeDispatcherImpl()
{
    // The thread runs items of ours: it has to end before anything here goes.
    signalStop();
    ZThread::stop();
    flush();
}

bool TRuntimeDispatcherImpl::postEvent(const TTransEvent& event)
{
    if (threadShouldExit())
        return false;
    bool queued = false;
    {
        ZLockGuard guard(lock);
        RuntimeEvent* entry = poolFree.pop();
        if (entry != nullptr) {
            entry->kind = RuntimeEvent::kPostedEvent;
            entry->cancelled = 0;
            entry->due = 0;
            entry->holdEvent(event);
            queue.append(entry);
            queued = true;
        }
    }
    if (!queued)
        reportOverflow();
    notify();
    return queued;
}

bool TRuntimeDispatcherImpl::scheduleAction(const TTransContext& context, int32_t delayMs)
{
    if (threadShouldExit() || context.translator == nullptr)
        return false;
    // Taken before the lock: the delay counts from the moment it was asked for.
    const int64_t now = delayMs > 0 ? nowNanos() : 0;
    bool queued = false;
    bool wake = false;
    {
        ZLockGuard guard(lock);
        RuntimeEvent* entry = nullptr;
        if (delayMs > 0) {
            // Delayed actions never meet a limit.
            if (delayedFree.head == nullptr)
                addDelayedBlock();
            entry = delayedFree.pop();
        } else {
            entry = poolFree.pop();
        }
        if (entry != nullptr) {
            host.retainTranslator(context.translator);
            entry->kind = RuntimeEvent::kQueuedAction;
            entry->cancelled = 0;
            entry->holdAction(context);
            if (delayMs > 0) {
                entry->due = now + static_cast<int64_t>(delayMs) * 1000000;
                entry->sequence = nextSequence++;
                delayed.push_back(entry);
                std::push_heap(delayed.begin(), delayed.end(), &TRuntimeDispatcherImpl::dueLater);
                // The thread sleeps until the earliest item it knew of.
                wake = delayed.front() == entry;
            } else {
                // Always signalled: while the thread is busy the signal waits
                // for it, so it goes on without sleeping in between.
                entry->due = 0;
                wake = true;
                queue.append(entry);
            }
            queued = true;
        }
    }
    if (!queued)
        reportOverflow();
    if (wake || !queued)
        notify();
    return queued;
}

void TRuntimeDispatcherImpl::addDelayedBlock()
{
    // Blocks stay until the dispatcher goes.
    DelayedBlock* block = new DelayedBlock();
    delayed.reserve(static_cast<size_t>(delayedBlocks.count + 1) * kDelayedBlockEntries);
    delayedBlocks.add(block);
    for (int32_t i = kDelayedBlockEntries - 1; i >= 0; --i)
        delayedFree.push(&block->entries[i]);
}

void TRuntimeDispatcherImpl::reportOverflow()
{
    // Outside the lock: the sink may be slow, and a producer sleeping with the
    // lock held would keep the thread from emptying the queue.
    reportGlobalError(kOverflowText);
    sleepMillis(1);
}

bool TRuntimeDispatcherImpl::dueLater(const RuntimeEvent* a, const RuntimeEvent* b) noexcept
{
    if (a->due != b->due)
        return a->due > b->due;
    return a->sequence > b->sequence;
}

int64_t TRuntimeDispatcherImpl::nowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void TRuntimeDispatcherImpl::run()
{
    requestRealTimeScheduling(kRealTimePriority);
    while (!threadShouldExit()) {
        while (!threadShouldExit() && processQueued()) {
        }
        Clock::time_point wakeAt;
        bool queueFilled = false;
        while (!threadShouldExit() && processDelayed(wakeAt)) {
            // Items queued meanwhile go before further due ones.
            ZLockGuard guard(lock);
            if (queue.head != nullptr) {
                queueFilled = true;
                break;
            }
        }
        if (queueFilled || threadShouldExit())
            continue;
        // With nothing delayed the thread sleeps until an item or the stop
        // request wakes it: an idle program has no timed wake-up here.
        if (wakeAt == Clock::time_point::max())
            waitForWake(0);
        else
            waitForWakeUntil(wakeAt);
    }
}

bool TRuntimeDispatcherImpl::processQueued()
{
    RuntimeEvent* entry = nullptr;
    {
        ZLockGuard guard(lock);
        entry = queue.popHead();
    }
    if (entry == nullptr)
        return false;
    finishItem(entry, false);
    return true;
}

bool TRuntimeDispatcherImpl::processDelayed(Clock::time_point& wakeAt)
{
    RuntimeEvent* entry = nullptr;
    {
        ZLockGuard guard(lock);
        const int64_t now = nowNanos();
        if (delayed.empty()) {
            wakeAt = Clock::time_point::max();
            return false;
        }
        RuntimeEvent* head = delayed.front();
        // Due only once its whole delay has passed; a cancelled one goes at once.
        if (head->cancelled == 0 && head->due > now) {
            wakeAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(head->due)));
            return false;
        }
        std::pop_heap(delayed.begin(), delayed.end(), &TRuntimeDispatcherImpl::dueLater);
        delayed.pop_back();
        entry = head;
    }
    finishItem(entry, true);
    return true;
}

void TRuntimeDispatcherImpl::finishItem(RuntimeEvent* entry, bool fromDelayed)
{
    runItem(*entry);
    releaseItem(*entry);
    ZLockGuard guard(lock);
    if (fromDelayed)
        delayedFree.push(entry);
    else
        poolFree.push(entry);
}

void TRuntimeDispatcherImpl::runItem(RuntimeEvent& entry)
{
    if (entry.cancelled != 0 || !host.isRunning())
        return;
    // Nothing run here may end the thread.
    try {
        ActivityBits bits = 0;
        {
            // The read side keeps the presets and translators alive while the
            // item runs; project loading and preset clearing wait for it.
            ZRWLockGuard reading(host.getTranslationLock(), false);
            if (entry.kind == RuntimeEvent::kPostedEvent) {
                host.processPostedEvent(entry.event);
                return;
            }
            // A translator that its preset let go while the action waited keeps
            // only itself alive: its preset may be gone.
            if (host.hasLeftPreset(entry.context.translator))
                return;
            host.executeOutgoing(entry.context.translator, entry.context, bits);
        }
        TGlobalTranslateParams* translateParams = params.load();
        if (translateParams != nullptr)
            translateParams->notifyShowEvents(static_cast<TRuntimeDispatcher*>(this), bits);
    } catch (const std::exception& error) {
        reportGlobalError(error.what());
    } catch (...) {
        reportGlobalError("Unknown error in the runtime dispatcher");
    }
}

void TRuntimeDispatcherImpl::releaseItem(RuntimeEvent& entry) noexcept
{
    if (entry.kind == RuntimeEvent::kQueuedAction) {
        TTransMsg* translator = entry.context.translator;
        entry.context.translator = nullptr;
        if (translator != nullptr) {
            try {
                host.releaseTranslator(translator);
            } catch (const std::exception& error) {
                reportGlobalError(error.what());
            } catch (...) {
                reportGlobalError("Unknown error in the runtime dispatcher");
            }
        }
    } else {
        entry.dropEvent();
    }
}

void TRuntimeDispatcherImpl::flush()
{
    // The entries are taken out under the lock and released outside it:
    // releasing may delete translators, whose actions may call back here.
    RuntimeEvent* delayedChain = nullptr;
    RuntimeEvent* queuedChain = nullptr;
    {
        ZLockGuard guard(lock);
        for (RuntimeEvent* entry : delayed) {
            entry->next = delayedChain;
            delayedChain = entry;
        }
        delayed.clear();
        queuedChain = queue.head;
        queue.head = nullptr;
        queue.tail = nullptr;
        queue.count = 0;
    }
    auto releaseChain = [this](RuntimeEvent* chain, ZLinkedListStack<RuntimeEvent*>& freeStack) {
        while (chain != nullptr) {
            RuntimeEvent* entry = chain;
            chain = entry->next;
            entry->next = nullptr;
            releaseItem(*entry);
            ZLockGuard guard(lock);
            freeStack.push(entry);
        }
    };
    releaseChain(delayedChain, delayedFree);
    releaseChain(queuedChain, poolFree);
}

int32_t TRuntimeDispatcherImpl::cancelPosted(TTransEventType type, int32_t arg1)
{
    ZLockGuard guard(lock);
    int32_t marked = 0;
    for (RuntimeEvent* entry = queue.head; entry != nullptr; entry = entry->next) {
        if (entry->kind == RuntimeEvent::kPostedEvent && entry->cancelled == 0 && entry->event.type == type &&
            entry->event.arg1 == arg1) {
            entry->cancelled = 1;
            ++marked;
        }
    }
    return marked;
}

template <typename Select>
void TRuntimeDispatcherImpl::visitWaiting(TRuntimeEventVisitor* visitor, void* argument, Select select)
{
    if (visitor == nullptr)
        return;
    ZLockGuard guard(lock);
    for (RuntimeEvent* entry = queue.head; entry != nullptr; entry = entry->next) {
        if (entry->cancelled != 0 || !select(*entry))
            continue;
        if (!visitor->visit(entry, argument))
            return;
    }
    for (RuntimeEvent* entry : delayed) {
        if (entry->cancelled != 0 || !select(*entry))
            continue;
        if (!visitor->visit(entry, argument))
            return;
    }
}

void TRuntimeDispatcherImpl::visitQueued(TRuntimeEventVisitor* visitor, int32_t kind, TTransEventType type,
                                         void* argument)
{
    visitWaiting(visitor, argument, [&](RuntimeEvent& entry) {
        if (entry.kind != kind)
            return false;
        if (kind == RuntimeEvent::kPostedEvent)
            return entry.event.type == type;
        return host.getOutgoingType(entry.context.translator) == type;
    });
}

void TRuntimeDispatcherImpl::visitQueuedOfKind(TRuntimeEventVisitor* visitor, int32_t kind, void* argument)
{
    visitWaiting(visitor, argument, [&](RuntimeEvent& entry) { return entry.kind == kind; });
}

void TRuntimeDispatcherImpl::visitAllQueued(TRuntimeEventVisitor* visitor, void* argument)
{
    visitWaiting(visitor, argument, [](RuntimeEvent&) { return true; });
}

int32_t TRuntimeDispatcherImpl::getQueueFillPercent()
{
    ZLockGuard guard(lock);
    return queue.count * 100 / kPoolEntries;
}

} // namespace Tr
