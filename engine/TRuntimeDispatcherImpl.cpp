#include "engine/TRuntimeDispatcherImpl.h"

#include "engine/TGlobalTranslateParams.h"
#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/ZRWLock.h"

#include <exception>

namespace Tr {

namespace {

constexpr int kTimeCriticalPriority = 2;
constexpr size_t kStackBytes = 100000;
const char* const kOverflowText = "message queue overflow";

} // namespace

TRuntimeDispatcherImpl::TRuntimeDispatcherImpl(TRuntimeDispatcherHost& dispatcherHost)
    : ZThread(TString("CX Runtime Dispatcher")),
      host(dispatcherHost),
      pool(new RuntimeEvent[kPoolEntries]),
      delayed(this)
{
    for (int32_t i = kPoolEntries - 1; i >= 0; --i)
        poolFree.push(&pool[static_cast<size_t>(i)]);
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
    bool queued = false;
    {
        ZLockGuard guard(lock);
        RuntimeEvent* entry = nullptr;
        if (delayMs > 0) {
            if (delayedFree.head == nullptr) {
                // Delayed actions never meet a limit; their blocks stay until
                // the dispatcher goes.
                DelayedBlock* block = new DelayedBlock();
                delayedBlocks.add(block);
                for (int32_t i = kDelayedBlockEntries - 1; i >= 0; --i)
                    delayedFree.push(&block->entries[i]);
            }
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
                entry->due = getElapsedMillis() + static_cast<uint32_t>(delayMs);
                delayed.insert(entry);
            } else {
                entry->due = 0;
                queue.append(entry);
            }
            queued = true;
        }
    }
    if (!queued)
        reportOverflow();
    notify();
    return queued;
}

void TRuntimeDispatcherImpl::reportOverflow()
{
    // Outside the lock: the sink may be slow, and a producer sleeping with the
    // lock held would keep the thread from emptying the queue.
    reportGlobalError(kOverflowText);
    sleepMillis(1);
}

int32_t TRuntimeDispatcherImpl::compare(RuntimeEvent* existing, RuntimeEvent* added)
{
    return static_cast<int32_t>(existing->due - added->due);
}

void TRuntimeDispatcherImpl::run()
{
    int wait = kIdleWaitMillis;
    while (!threadShouldExit()) {
        while (!threadShouldExit() && processNext(false) == 0) {
        }
        bool queueFilled = false;
        bool delayedWaiting = false;
        {
            ZLockGuard guard(lock);
            delayedWaiting = delayed.head != nullptr;
        }
        if (delayedWaiting) {
            while (!threadShouldExit()) {
                const int32_t result = processNext(true);
                if (result > 0) {
                    wait = result;
                    break;
                }
                if (result < 0) {
                    wait = kIdleWaitMillis;
                    break;
                }
                // Items queued meanwhile go before further due ones.
                ZLockGuard guard(lock);
                if (queue.head != nullptr) {
                    queueFilled = true;
                    break;
                }
            }
        } else {
            wait = kIdleWaitMillis;
        }
        if (queueFilled || threadShouldExit())
            continue;
        waitForWake(wait);
    }
}

int32_t TRuntimeDispatcherImpl::processNext(bool fromDelayed)
{
    RuntimeEvent* entry = nullptr;
    {
        ZLockGuard guard(lock);
        if (fromDelayed) {
            RuntimeEvent* head = delayed.head;
            if (head == nullptr)
                return -1;
            if (head->cancelled == 0) {
                const int32_t remaining = static_cast<int32_t>(head->due - getElapsedMillis());
                if (remaining > 0)
                    return remaining;
            }
            entry = delayed.popHead();
        } else {
            entry = queue.popHead();
            if (entry == nullptr)
                return -1;
        }
    }

    runItem(*entry);
    releaseItem(*entry);

    ZLockGuard guard(lock);
    if (fromDelayed)
        delayedFree.push(entry);
    else
        poolFree.push(entry);
    return 0;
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
        delayedChain = delayed.head;
        delayed.head = nullptr;
        delayed.count = 0;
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
    for (RuntimeEvent* list : {queue.head, delayed.head}) {
        for (RuntimeEvent* entry = list; entry != nullptr; entry = entry->next) {
            if (entry->cancelled != 0 || !select(*entry))
                continue;
            if (!visitor->visit(entry, argument))
                return;
        }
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
