#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/TTTManagerEntry.h"
#include "engine/TTransTimerManager.h"
#include "engine/TransVariables.h"
#include "foundation/AutoDelete.h"
#include "foundation/THashStringSet.h"
#include "foundation/ZEvent.h"
#include "foundation/ZList.h"
#include "foundation/ZLock.h"
#include "platform/win/PeriodicTimer.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tr {

class TTimerEventTarget;
class TTransTimerAction;

// The named timers of the translation engine: timers started by timer actions,
// which produce Timer events, and internal timers with a callback. All share
// one periodic timer of 2 ms that runs only while a timer has firings left.
// Each tick collects the due timers under the manager's lock and translates
// their Timer events after releasing it, on the timer's thread. A tick that
// comes late runs once; the ticks it replaced are counted in the engine's
// statistics.
//
// Locking: the translation lock is always taken before the manager's lock,
// never after it; nothing translates while the manager's lock is held.
class TTTManager : public TTransTimerManager, public AutoDelete {
public:
    static constexpr uint32_t kTickMillis = 2;
    // Below this fill level of the dispatcher's queue a one-shot timer action
    // posts its event there instead of starting a timer.
    static constexpr int32_t kPostLimitPercent = 75;

    TTTManager();
    // Stops the timers and waits for a tick that is still running.
    ~TTTManager() override;
    TTTManager(const TTTManager&) = delete;
    TTTManager& operator=(const TTTManager&) = delete;

    int purgeFinished() override;
    void killAll() override;
    void pause() override;
    void resume() override;
    void startTimer(const TString& name, int32_t delayMs, int32_t intervalMs, int32_t repeats,
                    TTimerCustomCallback* callback) override;
    void killTimer(const TString& name) override;
    int internName(const TString& name, bool create) override;

    // Starts or re-arms the timer of a timer action; its values are read now,
    // variables from the locals (0 to 9) and globals (10 to 369). A repeats
    // constant of 0 or less runs without end, a repeats variable of 0 or less
    // does not run (an existing timer of the name is left finished).
    void startActionTimer(const TTransTimerAction& action, const TGlobalVariable* globals, const int32_t* locals);
    // Deletes every timer of the name identifier; true when one was deleted.
    bool killTimerByName(int32_t nameId);

    // The engine that translates Timer events. Clearing it (the engine goes)
    // also stops all timers and waits until no tick translates with the old
    // engine any more, so the caller must hold no side of the translation lock.
    void setEngine(TTimerEventTarget* target);

    // For timer actions: posts a Timer event of the name to the engine's
    // dispatcher when its queue is below kPostLimitPercent; false when it was
    // not posted (no engine, no dispatcher, queue too full, dropped).
    bool postTimerEvent(int32_t nameId);
    // Cancels the Timer events of the name still waiting in the dispatcher,
    // whoever posted them; returns how many.
    int32_t cancelPostedTimerEvents(int32_t nameId);

    // One tick of the periodic timer (public for the timer's callback).
    void tick();

    bool isPaused() const noexcept { return paused.load() != 0; }
    // True while the periodic timer runs.
    bool isTicking();
    // Entries in the list, finished ones included.
    int entryCount();
    // A copy of the entry of the name identifier; false when there is none.
    bool findEntry(int32_t nameId, TTTManagerEntry& copy);

private:
    static void timerProc(void* user);
    void startTicking();
    // Under the lock, at each tick: how many ticks were skipped since the last one.
    int32_t countSkippedTicks(uint32_t now);
    void stopTicking();
    TTTManagerEntry* entryFor(int32_t nameId);
    void deleteEntryAt(int index);

    std::atomic<int32_t> paused{0};
    TTimerEventTarget* engine = nullptr; // guarded by lock
    Platform::PeriodicTimerId timerId = 0;
    THashStringSet names;
    ZLock lock; // guards engine, timerId, names, entries, retired, tickDepth, lastTick*
    ZList<TTTManagerEntry*> entries; // owned
    // Cancelled periodic timers whose last tick may still be running.
    std::vector<Platform::PeriodicTimerId> retired;
    // While above 0 a tick walks the entries (a callback may call back into the
    // manager): entries are then only marked finished, never deleted.
    int tickDepth = 0;
    // The clock at the last tick of the running periodic timer, to notice
    // skipped ticks; unknown until the first tick after a start.
    uint32_t lastTickAt = 0;
    bool lastTickKnown = false;

    // Ticks translating with the engine after the lock was released.
    // Counted without a lock the timer's thread could wait for; the event
    // wakes a thread clearing the engine when one ends.
    std::atomic<int> translating{0};
    ZEvent translatingDone;
};

// The process-wide timer manager, created on first use and registered for
// automatic deletion; after its deletion the next call creates a new one.
TTTManager* getTimerManager();
// Whether the timer manager exists now (asking makes none).
bool hasTimerManager();

} // namespace Tr
