/*
 * Keeps a list of named timers and drives them from one periodic platform timer, which runs while
 * unfinished timers remain. Starting a timer fills or reuses its entry and sets the ticking going.
 * Each tick walks the entries under the manager's lock, runs callbacks there and collects the
 * names of the other due timers, then translates their events with the lock released. Methods that
 * hold the lock call others that take it again, so the lock has to be re-entrant. Stopping cancels
 * the periodic timer without waiting; the destructor joins it later.
 */
#include "engine/TTTManager.h"

#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTimerCustomCallback.h"
#include "engine/TTimerEventTarget.h"
#include "engine/TTransEvent.h"
#include "engine/TTransTimerAction.h"
#include "foundation/ErrorMessageCallback.h"

#include <exception>
#include <mutex>

namespace Tr {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex* mutex = new std::mutex(); // outlives every static destructor
    return *mutex;
}

// Guarded by instanceMutex(): getTimerManager() sets it and the destructor clears it.
TTTManager* instance = nullptr;

// Ticks running on this thread that translate (a translation may end the engine).
thread_local int translatingHere = 0;

// A null locals array reads as 0. An index outside the local range goes on to getGlobal.
int32_t readValue(const ValueOrVariable& value, const TGlobalVariable* globals, const int32_t* locals)
{
    if (value.kind != kValueVariable)
        return getValueOrVariable(value, nullptr, nullptr);
    if (value.value >= 0 && value.value < kLocalVariableCount)
        return locals != nullptr ? locals[value.value] : 0;
    return getGlobal(value.value, globals);
}

// Without this a delay of -1 would turn into 4294967295 ms in the cast.
uint32_t nonNegative(int32_t value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

} // namespace

// The manager is constructed with the mutex held, so two threads asking at once get the same one.
// The constructor must not call back here: the mutex is not recursive.
TTTManager* getTimerManager()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (instance == nullptr)
        instance = new TTTManager();
    return instance;
}

bool hasTimerManager()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    return instance != nullptr;
}

TTTManager::TTTManager()
{
    Platform::beginTimerResolution(1);
}

TTTManager::~TTTManager()
{
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        // A manager that was constructed directly leaves the shared pointer alone.
        if (instance == this)
            instance = nullptr;
    }
    killAll();
    Platform::endTimerResolution(1);
    // A tick in progress still uses this manager: wait for it to end.
    std::vector<Platform::PeriodicTimerId> waitFor;
    {
        // The ids are taken under the lock but joined outside it, because a tick still running may
        // need the lock to finish.
        ZLockGuard guard(lock);
        waitFor.swap(retired);
    }
    for (Platform::PeriodicTimerId id : waitFor)
        Platform::joinPeriodicTimer(id);
    for (int i = 0; i < entries.count; ++i)
        delete entries.items[i];
    entries.clear();
}

// Returns how many unfinished timers remain, which startTicking uses to decide whether ticking is
// needed. During a tick's walk it only counts them and deletes nothing.
int TTTManager::purgeFinished()
{
    ZLockGuard guard(lock);
    if (tickDepth > 0) {
        int left = 0;
        for (int i = 0; i < entries.count; ++i)
            left += entries.items[i]->isFinished() ? 0 : 1;
        return left;
    }
    for (int i = entries.count - 1; i >= 0; --i) {
        if (entries.items[i]->isFinished())
            deleteEntryAt(i);
    }
    return entries.count;
}

void TTTManager::killAll()
{
    ZLockGuard guard(lock);
    stopTicking();
    for (int i = entries.count - 1; i >= 0; --i)
        deleteEntryAt(i);
}

// Due times are absolute and are not shifted here, so a delay keeps running out during a pause.
void TTTManager::pause()
{
    ZLockGuard guard(lock);
    paused.store(1);
    stopTicking();
}

void TTTManager::resume()
{
    ZLockGuard guard(lock);
    paused.store(0);
    startTicking();
}

// A timer of the same name is re-armed in place, with its old settings overwritten. Later ticks
// use the callback pointer, so it must stay valid while the timer can fire; with a null callback
// the timer produces Timer events.
void TTTManager::startTimer(const TString& timerName, int32_t delayMs, int32_t intervalMs, int32_t repeatCount,
                            TTimerCustomCallback* callback)
{
    ZLockGuard guard(lock);
    const int32_t id = internName(timerName, true);
    TTTManagerEntry* entry = entryFor(id);
    if (entry == nullptr) {
        entry = new TTTManagerEntry();
        entries.add(entry);
    }
    entry->nameId = id;
    entry->due = Platform::periodicTimerNow() + nonNegative(delayMs);
    entry->interval = nonNegative(intervalMs);
    entry->repeats = repeatCount > 0 ? repeatCount : kTimerEndless;
    entry->callback = callback;
    entry->name = timerName;
    startTicking();
}

void TTTManager::startActionTimer(const TTransTimerAction& action, const TGlobalVariable* globals,
                                  const int32_t* locals)
{
    const int32_t delay = readValue(action.getInitialDelay(), globals, locals);
    const int32_t period = readValue(action.getInterval(), globals, locals);
    const int32_t count = readValue(action.getRepeats(), globals, locals);
    // A constant of 0 becomes kTimerEndless, while a variable holding 0 or -3 gives 0, which marks
    // the entry finished.
    int32_t repeatCount = count;
    if (count <= 0)
        repeatCount = action.getRepeats().kind == kValueVariable ? 0 : kTimerEndless;

    ZLockGuard guard(lock);
    TTTManagerEntry* entry = entryFor(action.getNameId());
    if (entry == nullptr) {
        if (repeatCount == 0)
            return;
        entry = new TTTManagerEntry();
        entries.add(entry);
    }
    entry->nameId = action.getNameId();
    entry->due = Platform::periodicTimerNow() + nonNegative(delay);
    entry->interval = nonNegative(period);
    entry->repeats = repeatCount;
    entry->callback = nullptr;
    entry->name = action.getName();
    // With repeatCount 0 the purge in here deletes the entry at once, unless a tick is walking the
    // list, so the entry must not be used afterwards.
    startTicking();
}

void TTTManager::killTimer(const TString& timerName)
{
    killTimerByName(internName(timerName, false));
}

// The periodic timer is left running; the next tick stops it if nothing active remains. An event
// that a tick has already collected is still translated.
bool TTTManager::killTimerByName(int32_t nameId)
{
    if (nameId == 0)
        return false;
    ZLockGuard guard(lock);
    bool killed = false;
    for (int i = entries.count - 1; i >= 0; --i) {
        if (entries.items[i]->nameId == nameId) {
            deleteEntryAt(i);
            killed = true;
        }
    }
    return killed;
}

int TTTManager::internName(const TString& timerName, bool create)
{
    ZLockGuard guard(lock);
    return names.getId(timerName, create);
}

// A thread that clears the engine from within a tick's translation must not wait for itself: with
// translating 1 and translatingHere 1 the loop ends at once, while another thread compares 1 with
// 0 and waits.
void TTTManager::setEngine(TTimerEventTarget* target)
{
    {
        ZLockGuard guard(lock);
        engine = target;
        if (target != nullptr)
            return;
    }
    killAll();
    // A tick that took the old engine before it was cleared may still be
    // translating with it; the engine must outlive that translation.
    // Looked at again every millisecond too: the event wakes one waiter only.
    while (translating.load() > translatingHere)
        translatingDone.wait(1);
}

bool TTTManager::postTimerEvent(int32_t nameId)
{
    ZLockGuard guard(lock);
    TRuntimeDispatcherImpl* dispatcher = engine != nullptr ? engine->getTimerDispatcher() : nullptr;
    // The percentage is rounded down: with 1000 pool entries, 749 queued items give 74 and the
    // event is posted, 750 give 75 and it is refused. Other producers may queue between this test
    // and the post, so postEvent can still report a drop.
    if (dispatcher == nullptr || dispatcher->getQueueFillPercent() >= kPostLimitPercent)
        return false;
    TTransEvent event;
    event.type = kEventTimer;
    event.level = kLevelInput;
    event.arg1 = nameId;
    return dispatcher->postEvent(event);
}

// The events are marked, not removed, so they count towards the queue's fill level until the
// dispatcher takes them out.
int32_t TTTManager::cancelPostedTimerEvents(int32_t nameId)
{
    ZLockGuard guard(lock);
    TRuntimeDispatcherImpl* dispatcher = engine != nullptr ? engine->getTimerDispatcher() : nullptr;
    return dispatcher != nullptr ? dispatcher->cancelPosted(kEventTimer, nameId) : 0;
}

void TTTManager::timerProc(void* user)
{
    try {
        static_cast<TTTManager*>(user)->tick();
    } catch (const std::exception& e) {
        // Nothing above the timer thread could take it.
        reportGlobalError(e.what());
    } catch (...) {
        reportGlobalError("unknown error in a timer");
    }
}

void TTTManager::tick()
{
    // Needed although pause() stops the ticking: a tick may already be under way, and a timer
    // started during a pause sets the ticking going again.
    const bool isPausedNow = paused.load() != 0;
    // Up to 64 due names need no allocation; the 65th goes to moreNames[0], and the translating
    // loop maps index 64 back to it.
    constexpr int kStackNames = 64;
    int32_t stackNames[kStackNames];
    std::vector<int32_t> moreNames;
    int fired = 0;
    int32_t skipped = 0;
    TTimerEventTarget* target = nullptr;
    {
        ZLockGuard guard(lock);
        const uint32_t now = Platform::periodicTimerNow();
        skipped = countSkippedTicks(now);
        bool active = false;
        ++tickDepth;
        try {
            // By index: a callback may add timers (the array may move) or mark
            // them finished, but never deletes one while the tick walks.
            for (int i = 0; i < entries.count; ++i) {
                TTTManagerEntry* entry = entries.items[i];
                if (entry->isFinished())
                    continue;
                // The order matters: checkDue is called during a pause too, and a timer it reports
                // due then gets neither callback nor event.
                if (entry->checkDue(now) && !isPausedNow) {
                    if (entry->callback != nullptr) {
                        // Runs with the manager's lock held, so a callback must not take the
                        // translation lock.
                        entry->callback->timerFired(entry->name);
                        entry = entries.items[i];
                    } else if (fired < kStackNames) {
                        stackNames[fired++] = entry->nameId;
                    } else {
                        moreNames.push_back(entry->nameId);
                        ++fired;
                    }
                }
                if (!entry->isFinished())
                    active = true;
            }
        } catch (...) {
            // A depth left above 0 would keep entries from ever being deleted.
            --tickDepth;
            throw;
        }
        --tickDepth;
        if (!active)
            stopTicking();
        if ((fired > 0 || skipped > 0) && engine != nullptr) {
            target = engine;
            // Raised under the same lock that guards engine: once setEngine has cleared the
            // pointer, no further tick can join the count it waits on.
            translating.fetch_add(1);
        }
    }
    if (target == nullptr)
        return;

    // A destructor does this so that an exception from the translation still lowers the count;
    // otherwise setEngine would wait forever. The count falls before the event is set, so a woken
    // thread sees the new value.
    struct Done {
        TTTManager& manager;
        ~Done()
        {
            --translatingHere;
            manager.translating.fetch_sub(1);
            manager.translatingDone.set();
        }
    } done{*this};
    ++translatingHere;
    if (skipped > 0)
        target->timerTicksSkipped(skipped);
    for (int i = 0; i < fired; ++i) {
        TTransEvent event;
        event.type = kEventTimer;
        event.level = kLevelInput;
        event.arg1 = i < kStackNames ? stackNames[i] : moreNames[static_cast<size_t>(i - kStackNames)];
        target->translateTimerEvent(event);
    }
}

bool TTTManager::isTicking()
{
    ZLockGuard guard(lock);
    return timerId != 0;
}

int TTTManager::entryCount()
{
    ZLockGuard guard(lock);
    return entries.count;
}

// Copies under the lock, so the caller never holds a pointer to an entry that may be deleted. The
// copy is left untouched when nothing is found.
bool TTTManager::findEntry(int32_t nameId, TTTManagerEntry& copy)
{
    ZLockGuard guard(lock);
    TTTManagerEntry* entry = entryFor(nameId);
    if (entry == nullptr)
        return false;
    copy.nameId = entry->nameId;
    copy.due = entry->due;
    copy.interval = entry->interval;
    copy.repeats = entry->repeats;
    copy.callback = entry->callback;
    copy.name = entry->name;
    return true;
}

void TTTManager::startTicking()
{
    ZLockGuard guard(lock);
    if (purgeFinished() == 0 || timerId != 0)
        return;
    // Forget cancelled timers whose last tick has ended.
    for (size_t i = retired.size(); i-- > 0;) {
        if (Platform::isPeriodicTimerDone(retired[i]))
            retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // 0 when the timer cannot be made: the timers then wait for the next start.
    timerId = Platform::startPeriodicTimer(kTickMillis, &TTTManager::timerProc, this);
    // Otherwise the idle time since the last stop would count as skipped ticks.
    lastTickKnown = false;
}

int32_t TTTManager::countSkippedTicks(uint32_t now)
{
    // Unsigned subtraction stays right when the clock wraps: from 4294967295 to 5 gives 6 ms, so 6
    // / 2 - 1 = 2 skipped ticks. A gap of 3 ms counts none, one of 4 ms counts one. A clock that
    // stepped back gives a huge value and counts none.
    const uint32_t since = now - lastTickAt;
    const bool known = lastTickKnown;
    lastTickAt = now;
    lastTickKnown = true;
    // A tick that woke late within its millisecond may read one more; only
    // whole periods missed count.
    if (!known || since < 2 * kTickMillis || since > static_cast<uint32_t>(INT32_MAX))
        return 0;
    return static_cast<int32_t>(since / kTickMillis - 1);
}

// Only cancels, never joins: tick() itself calls this on the timer's thread, and a join there
// would wait for itself.
void TTTManager::stopTicking()
{
    ZLockGuard guard(lock);
    if (timerId == 0)
        return;
    Platform::cancelPeriodicTimer(timerId);
    retired.push_back(timerId);
    timerId = 0;
}

// Call with the lock held; the pointer is good only while it stays held.
TTTManagerEntry* TTTManager::entryFor(int32_t nameId)
{
    for (int i = 0; i < entries.count; ++i) {
        if (entries.items[i]->nameId == nameId)
            return entries.items[i];
    }
    return nullptr;
}

// Call with the lock held. Callers that delete in a loop go from the end down, so a removal does
// not disturb the indices still to come.
void TTTManager::deleteEntryAt(int index)
{
    if (tickDepth > 0) {
        // The tick walking the list still holds this entry.
        entries.items[index]->repeats = 0;
        return;
    }
    TTTManagerEntry* entry = entries.items[index];
    entries.removeAt(index);
    delete entry;
}

} // namespace Tr
