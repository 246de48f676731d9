/*
 * Checks when timers fire, how they catch up, and how starting, killing, pausing and losing the
 * engine affect them. Most tests move a manual clock: advance() runs the ticks on the way, 2 ms
 * apart, while setNow() moves the time without ticking, so a following tick() comes late. Firings
 * arrive as Timer events in the target, or in a callback if the timer was started with one. A
 * finished entry stays in the manager's list until a later start purges it, so tests can still
 * read it with findEntry(). The last tests use the real periodic timer and must delete the manager
 * themselves.
 */
#include "TimerTestSupport.h"

#include "engine/TTimerCustomCallback.h"
#include "foundation/AutoDelete.h"

#include <future>
#include <thread>

namespace {

using namespace TimerTestSupport;
using namespace std::chrono_literals;
using Tr::TTTManagerEntry;

constexpr uint32_t kStart = 100000;

class TTTManagerTest : public ManualTimerFixture {
protected:
    // Events and entries carry the name's number, not its text. Names that differ only in case
    // share a number.
    int32_t id(const char* name) { return manager->internName(name, true); }
    // After the timer's name the text holds repeats, initial delay and interval, separated by
    // colons. Variables among them are read from globals and locals during this call.
    void startActionTimer(const char* text)
    {
        auto timer = action(text);
        manager->startActionTimer(*timer, globals, locals);
    }
};

TEST_F(TTTManagerTest, SingleUndelayedFiringComesOnTheNextTickAndIsPurgedAtTheNextStart)
{
    manager->startTimer("Once", 0, 0, 1, nullptr);
    EXPECT_TRUE(manager->isTicking());
    backend.advance(2);
    EXPECT_EQ((std::vector<Fired>{{id("Once"), kStart + 2, 0}}), target.firedEvents());
    // The tick found nothing left to do and stopped the periodic timer.
    EXPECT_FALSE(manager->isTicking());
    EXPECT_EQ(0, backend.liveCount());
    EXPECT_EQ(1, manager->entryCount());

    manager->startTimer("Other", 50, 10, 1, nullptr);
    // The start purged the finished entry before this count; otherwise there would be two.
    EXPECT_EQ(1, manager->entryCount());
    TTTManagerEntry entry;
    EXPECT_FALSE(manager->findEntry(id("Once"), entry));
}

TEST_F(TTTManagerTest, EndlessTimerHeldUpSkipsTheMissedPeriods)
{
    manager->startTimer("Blink", 100, 100, 0, nullptr);
    backend.advance(100);
    ASSERT_EQ((std::vector<uint32_t>{kStart + 100}), target.timesOf(id("Blink")));

    backend.setNow(kStart + 450); // the timer thread was held up for 350 ms
    backend.tick();
    // The firings due at 200, 300 and 400 become a single one at 450. The next due time is 500 and
    // not 550, so the timer keeps its original rhythm.
    EXPECT_EQ((std::vector<uint32_t>{kStart + 100, kStart + 450}), target.timesOf(id("Blink")));
    TTTManagerEntry entry;
    ASSERT_TRUE(manager->findEntry(id("Blink"), entry));
    EXPECT_EQ(kStart + 500, entry.due);
    // The 0 passed to startTimer() is stored as kTimerEndless, because a stored 0 means that no
    // firings are left.
    EXPECT_EQ(Tr::kTimerEndless, entry.repeats);
}

TEST_F(TTTManagerTest, ALateTickRunsOnceAndTheTicksItReplacedAreCounted)
{
    manager->startTimer("Fast", 0, 2, 0, nullptr);
    backend.advance(4);
    ASSERT_EQ((std::vector<uint32_t>{kStart + 2, kStart + 4}), target.timesOf(id("Fast")));
    EXPECT_EQ(0, target.skippedTicks.load());

    // The ticks at 6, 8, 10 and 12 never came; the one at 14 came late.
    backend.setNow(kStart + 15);
    backend.tick();
    EXPECT_EQ((std::vector<uint32_t>{kStart + 2, kStart + 4, kStart + 15}), target.timesOf(id("Fast")));
    // From the tick at 4 to the time 15, five periods of 2 ms have passed. One tick ran for them,
    // which leaves four skipped.
    EXPECT_EQ(4, target.skippedTicks.load());

    // Time without a periodic timer is no skipped tick.
    manager->killAll();
    backend.setNow(kStart + 500);
    manager->startTimer("Fast", 0, 2, 0, nullptr);
    backend.advance(2);
    EXPECT_EQ(kStart + 502, target.timesOf(id("Fast")).back());
    // Measured from the last tick at 15, the gap up to 500 would have added more than 200 skipped
    // ticks.
    EXPECT_EQ(4, target.skippedTicks.load());
}

TEST_F(TTTManagerTest, CountedTimerThatFellBehindCatchesUpOneFiringPerTick)
{
    manager->startTimer("Count", 10, 10, 5, nullptr);
    backend.setNow(kStart + 40); // 30 ms behind its first due time
    backend.tick();
    backend.advance(30);
    // The firings were due at 10, 20, 30, 40 and 50. The first four come late, one on each tick
    // from 40 to 46, and the fifth is on time again. Unlike an endless timer, a counted one loses
    // no firing.
    EXPECT_EQ((std::vector<uint32_t>{kStart + 40, kStart + 42, kStart + 44, kStart + 46, kStart + 50}),
              target.timesOf(id("Count")));
    EXPECT_FALSE(manager->isTicking());
}

TEST_F(TTTManagerTest, IntervalZeroFiresOnlyASingleFiring)
{
    // Interval 0 gives no time between firings, so a timer with more than one repeat is not run at
    // all, not even once.
    struct Case {
        const char* name;
        int32_t repeats;
        size_t firings;
    };
    const Case cases[] = {
        {"one", 1, 1},
        {"three", 3, 0},
        {"endless", 0, 0}, // would fire on every tick
    };
    for (const Case& c : cases)
        manager->startTimer(c.name, 0, 0, c.repeats, nullptr);
    backend.advance(100);
    for (const Case& c : cases)
        EXPECT_EQ(c.firings, target.timesOf(id(c.name)).size()) << c.name;
}

TEST_F(TTTManagerTest, StartingARunningNameReArmsItIgnoringCase)
{
    manager->startTimer("Blink", 10, 10, 0, nullptr);
    backend.advance(10);
    manager->startTimer("BLINK", 100, 50, 2, nullptr);
    EXPECT_EQ(1, manager->entryCount());
    EXPECT_EQ(id("blink"), id("Blink"));
    backend.advance(300);
    // The second start replaces delay, interval and count together. Had the old settings survived,
    // there would be firings at 20, 30 and so on; now the timer waits 100 ms from the restart at
    // 10 and ends after two firings.
    EXPECT_EQ((std::vector<uint32_t>{kStart + 10, kStart + 110, kStart + 160}), target.timesOf(id("Blink")));
}

TEST_F(TTTManagerTest, KillAllStopsThePeriodicTimerAndALaterStartStartsItAgain)
{
    manager->startTimer("a", 10, 10, 0, nullptr);
    manager->startTimer("b", 20, 10, 0, nullptr);
    EXPECT_EQ(1, backend.liveCount());
    manager->killAll();
    EXPECT_FALSE(manager->isTicking());
    EXPECT_EQ(0, backend.liveCount());
    EXPECT_EQ(0, manager->entryCount());
    backend.advance(50);
    EXPECT_TRUE(target.firedEvents().empty());

    manager->startTimer("a", 10, 10, 1, nullptr);
    // One periodic timer served both a and b, so the second start of the backend belongs to the
    // start after killAll().
    EXPECT_EQ(2, backend.startCount());
    backend.advance(10);
    EXPECT_EQ(1u, target.firedEvents().size());
}

TEST_F(TTTManagerTest, KillTimerDeletesOnlyThatNameAndUnknownNamesDoNothing)
{
    manager->startTimer("a", 10, 10, 0, nullptr);
    manager->startTimer("b", 10, 10, 0, nullptr);
    manager->killTimer("A");
    manager->killTimer("never started");
    EXPECT_FALSE(manager->killTimerByName(0));
    // Already deleted through the name in capitals, so there is nothing left to kill.
    EXPECT_FALSE(manager->killTimerByName(id("a")));
    backend.advance(10);
    EXPECT_EQ((std::vector<Fired>{{id("b"), kStart + 10, 0}}), target.firedEvents());
}

TEST_F(TTTManagerTest, PausedTimersFireNothingAndContinueAfterResume)
{
    manager->startTimer("Blink", 10, 10, 0, nullptr);
    manager->startTimer("Count", 10, 10, 3, nullptr);
    backend.advance(10);
    EXPECT_EQ(2u, target.firedEvents().size());

    manager->pause();
    EXPECT_TRUE(manager->isPaused());
    EXPECT_FALSE(manager->isTicking());
    // A start while paused ticks again: due timers advance and count, silently.
    manager->startTimer("Late", 5, 10, 1, nullptr);
    EXPECT_TRUE(manager->isTicking());
    // Moves the time from 10 to 35. Count passes its due times 20 and 30, and Late passes its only
    // one.
    backend.advance(25);
    EXPECT_EQ(2u, target.firedEvents().size());
    TTTManagerEntry count;
    // Count is finished but still listed, since no start has come after its last firing to purge
    // it.
    ASSERT_TRUE(manager->findEntry(id("Count"), count));
    EXPECT_EQ(0, count.repeats); // its last two firings passed while paused

    manager->resume();
    EXPECT_FALSE(manager->isPaused());
    backend.advance(10);
    // Blink kept its rhythm through the pause: 20 and 30 passed silently, and 40 is the first due
    // time after resume().
    EXPECT_EQ((std::vector<uint32_t>{kStart + 10, kStart + 40}), target.timesOf(id("Blink")));
    EXPECT_EQ((std::vector<uint32_t>{kStart + 10}), target.timesOf(id("Count")));
}

TEST_F(TTTManagerTest, NegativeDelayAndIntervalCountAsZero)
{
    manager->startTimer("now", -500, -10, 1, nullptr);
    TTTManagerEntry entry;
    ASSERT_TRUE(manager->findEntry(id("now"), entry));
    EXPECT_EQ(kStart, entry.due);
    // Interval 0 is accepted here because the timer fires only once.
    EXPECT_EQ(0u, entry.interval);
    backend.advance(2);
    EXPECT_EQ((std::vector<uint32_t>{kStart + 2}), target.timesOf(id("now")));
}

TEST_F(TTTManagerTest, FailedPeriodicTimerLeavesTimersWaitingUntilTheNextStart)
{
    backend.failNextStarts(1);
    manager->startTimer("first", 0, 10, 1, nullptr);
    EXPECT_FALSE(manager->isTicking());
    backend.advance(20);
    EXPECT_TRUE(target.firedEvents().empty());

    // The first timer is overdue but not finished, so this start does not purge it. The start
    // tries the periodic timer again, and both timers fire on its first tick.
    manager->startTimer("second", 0, 10, 1, nullptr);
    EXPECT_TRUE(manager->isTicking());
    backend.advance(2);
    EXPECT_EQ(2u, target.firedEvents().size());
}

class RepeatCallback : public Tr::TTimerCustomCallback {
public:
    void timerFired(const Tr::TString& name) override
    {
        // Recorded before onFire runs, so a firing whose callback kills the timer still counts.
        names.push_back(name.c_str());
        if (onFire)
            onFire();
    }
    std::vector<std::string> names;
    std::function<void()> onFire;
};

TEST_F(TTTManagerTest, InternalTimerCallsItsCallbackInsteadOfATimerEvent)
{
    RepeatCallback repeat;
    int fired = 0;
    repeat.onFire = [&] {
        // Called under the manager's lock; the callback may end its own timer.
        if (++fired == 3)
            manager->killTimer(" InternalTimer");
    };
    manager->startTimer(" InternalTimer", 20, 5, 0, &repeat);
    backend.advance(100);
    // The firings come at 20, 25 and 30. The kill inside the third one must hold although the tick
    // is still at work on that timer.
    EXPECT_EQ((std::vector<std::string>{" InternalTimer", " InternalTimer", " InternalTimer"}), repeat.names);
    EXPECT_TRUE(target.firedEvents().empty());
    EXPECT_FALSE(manager->isTicking());
    // The blank keeps it apart from a project's timer of the trimmed name.
    EXPECT_NE(id("InternalTimer"), id(" InternalTimer"));
}

TEST_F(TTTManagerTest, CallbackStartingTimersDuringATickIsSafe)
{
    RepeatCallback repeat;
    // The 40 starts change the timer list while the tick that called back is still going through
    // it, so the tick may not rely on an entry or position it held before the callback.
    repeat.onFire = [&] {
        for (int i = 0; i < 40; ++i)
            manager->startTimer(Tr::TString::format("t%d", i), 0, 0, 1, nullptr);
    };
    manager->startTimer("spawner", 2, 0, 1, &repeat);
    backend.advance(10);
    // The spawner itself adds no event, because it has a callback.
    EXPECT_EQ(40u, target.firedEvents().size());
}

TEST_F(TTTManagerTest, SeveralDueTimersFireInListOrderInOneTick)
{
    manager->startTimer("c", 10, 0, 1, nullptr);
    manager->startTimer("a", 10, 0, 1, nullptr);
    manager->startTimer("b", 10, 0, 1, nullptr);
    backend.advance(10);
    // The order is that of the starts, not of the names.
    EXPECT_EQ((std::vector<Fired>{{id("c"), kStart + 10, 0}, {id("a"), kStart + 10, 0}, {id("b"), kStart + 10, 0}}),
              target.firedEvents());
}

TEST_F(TTTManagerTest, TimerEventsAreTranslatedWithoutTheManagersLock)
{
    // Another thread must get the manager's lock while a Timer event is being
    // translated, or a translation that starts or kills timers could deadlock
    // with a thread that holds the translation lock.
    bool otherThreadGotIn = false;
    target.onTranslate = [&](Tr::TTransEvent&) {
        // The question has to come from another thread: a lock that its holder may take again
        // would let this thread in even if the manager still held it.
        auto other = std::async(std::launch::async, [&] { return manager->entryCount(); });
        otherThreadGotIn = other.wait_for(10s) == std::future_status::ready;
    };
    manager->startTimer("x", 2, 0, 1, nullptr);
    backend.advance(2);
    EXPECT_TRUE(otherThreadGotIn);
}

TEST_F(TTTManagerTest, ClearingTheEngineWaitsForATickStillTranslatingWithIt)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    target.onTranslate = [&](Tr::TTransEvent&) {
        // A promise can be set only once, so this timer must not fire a second time.
        entered.set_value();
        released.wait();
    };
    manager->startTimer("slow", 2, 0, 1, nullptr);
    // The manual tick runs on the thread that calls advance() and will block in the translation,
    // so it gets a thread of its own.
    std::thread ticker([&] { backend.advance(2); });
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(10s));

    std::promise<void> cleared;
    std::future<void> clearedDone = cleared.get_future();
    std::thread engineGoing([&] {
        manager->setEngine(nullptr);
        cleared.set_value();
    });
    // The engine may not go while its translation runs.
    EXPECT_EQ(std::future_status::timeout, clearedDone.wait_for(50ms));
    release.set_value();
    EXPECT_EQ(std::future_status::ready, clearedDone.wait_for(10s));
    engineGoing.join();
    ticker.join();

    // Without an engine, nothing is translated; the timers were killed.
    EXPECT_EQ(0, manager->entryCount());
    manager->startTimer("after", 2, 0, 1, nullptr);
    backend.advance(4);
    // The one event is that of the slow timer.
    EXPECT_EQ(1u, target.firedEvents().size());
}

TEST_F(TTTManagerTest, ActionTimerReadsItsValuesNowAndAVariableCountOfZeroDoesNotRun)
{
    locals[0] = 20; // oo
    startActionTimer("Tim0TimS0004Beep3:oo:100");
    locals[0] = 500; // read once, at the start
    backend.advance(300);
    // The delay of 20 is the value oo had at the start. With 500 read later, no firing would fall
    // within the 300 ms.
    EXPECT_EQ((std::vector<uint32_t>{kStart + 20, kStart + 120, kStart + 220}), target.timesOf(id("Beep")));

    locals[1] = 0; // pp
    startActionTimer("Tim0TimS0004Idlepp:0:100");
    TTTManagerEntry entry;
    EXPECT_FALSE(manager->findEntry(id("Idle"), entry));
    EXPECT_FALSE(manager->isTicking());

    // An existing timer of the name is left finished instead (and the start
    // purges it at once).
    startActionTimer("Tim0TimS0004Idle0:0:100");
    ASSERT_TRUE(manager->findEntry(id("Idle"), entry));
    // A 0 written in the action means endless, whereas a variable that holds 0 means no run at
    // all.
    EXPECT_EQ(Tr::kTimerEndless, entry.repeats);
    startActionTimer("Tim0TimS0004Idlepp:0:100");
    EXPECT_FALSE(manager->findEntry(id("Idle"), entry));
    backend.advance(200);
    EXPECT_TRUE(target.timesOf(id("Idle")).empty());
}

TEST_F(TTTManagerTest, ActionTimerValuesFromGlobalsAndNegativeVariables)
{
    globals[0] = 2;    // ga: repeats
    globals[1] = -300; // gb: initial delay below 0 counts as 0
    globals[2] = 7;    // gc: interval
    startActionTimer("Tim0TimS0004Beepga:gb:gc");
    TTTManagerEntry entry;
    ASSERT_TRUE(manager->findEntry(id("Beep"), entry));
    EXPECT_EQ(kStart, entry.due);
    EXPECT_EQ(7u, entry.interval);
    EXPECT_EQ(2, entry.repeats);
}

class WrapTest : public TTTManagerTest {
protected:
    // The clock begins 64 ms before the 32-bit time returns to 0, so delays that reach further
    // cross the wrap.
    WrapTest() : TTTManagerTest() { backend.setNow(0xFFFFFFC0u); }
};

TEST_F(WrapTest, TimersKeepFiringAcrossTheClockWrap)
{
    locals[1] = 20; // pp
    startActionTimer("Tim0TimS0004Beep3:pp:100");
    manager->startTimer("Blink", 30, 30, 0, nullptr);
    backend.advance(250);
    // 0xFFFFFFC0 plus 20 is 0xFFFFFFD4, and another 100 wraps to 0x38. That due time is
    // numerically below the current time, so a plain comparison would take it as overdue and fire
    // too early.
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFD4u, 0x38u, 0x9Cu}), target.timesOf(id("Beep")));
    const std::vector<uint32_t> blink = target.timesOf(id("Blink"));
    ASSERT_EQ(8u, blink.size());
    // Unsigned subtraction also gives 30 across the wrap, as from 0xFFFFFFFC to 0x1A.
    for (size_t i = 1; i < blink.size(); ++i)
        EXPECT_EQ(30u, blink[i] - blink[i - 1]);
}

TEST(TTTManagerLifetimeTest, ManagerIsMadeAgainAfterItsDeletion)
{
    Tr::TTTManager* first = Tr::getTimerManager();
    EXPECT_EQ(first, Tr::getTimerManager());
    EXPECT_TRUE(Tr::AutoDelete::hasObjects());
    Tr::AutoDelete::deleteAll();
    // Not compared with the first pointer, since the new manager may get the same address.
    Tr::TTTManager* second = Tr::getTimerManager();
    ASSERT_NE(nullptr, second);
    // No engine is set here, so a start has to work without one, and the delete meets a timer that
    // may still be waiting.
    second->startTimer("x", 0, 0, 1, nullptr);
    delete second;
}

TEST(TTTManagerRealTimerTest, CountedTimerFiresItsCountOnTheRealTimerAndStops)
{
    FakeTimerTarget target;
    Tr::TTTManager* manager = Tr::getTimerManager();
    manager->setEngine(&target);
    manager->startTimer("real", 5, 5, 3, nullptr);
    ASSERT_TRUE(target.waitForEvents(3));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The third event can arrive before its tick has stopped the periodic timer, so the test
    // polls, for 10 seconds at most.
    while (manager->isTicking() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(manager->isTicking());
    EXPECT_EQ(3u, target.firedEvents().size());
    // The target is a local of this test, so the manager has to let go of it before it is
    // destroyed.
    manager->setEngine(nullptr);
    delete manager;
}

} // namespace
