/*
 * Drives a timer that ticks on a thread of its own and calls a listener, whose answer decides
 * whether it goes on. The timer's switched-on state and the life of its thread are separate:
 * isRunning() gives the first and ZThread::isRunning() the second, and the restart tests work in
 * the gap between them. Most tests use intervals of a few milliseconds and poll for tick counts.
 * Those about due times use ten-second intervals, move the clock offset and call notify() so that
 * the sleeping thread looks at the clock again.
 */
#include "foundation/ZThreadTimer.h"

#include "foundation/Clock.h"
#include "foundation/ZEvent.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Tr;
using ThreadTestSupport::eventually;

namespace {

// Records each tick; what a tick answers is up to the test.
class TickListener : public TTimerListener {
public:
    // The function receives the tick number, starting at 1; returning false switches the timer
    // off. The default keeps it ticking.
    explicit TickListener(std::function<bool(int)> answer = [](int) { return true; }) : onTick(std::move(answer)) {}

    bool timerFired() override
    {
        {
            // The lock covers only the recording. onTick runs outside it, so a tick that blocks on
            // an event does not hold up threadCount() or tickTimes().
            std::lock_guard<std::mutex> hold(mutex);
            times.push_back(getElapsedMillis());
            threads.insert(std::this_thread::get_id());
        }
        // Raised after the time and thread are stored, so a test that has seen n ticks finds at
        // least n recorded times.
        const int tick = ++ticks;
        return onTick(tick);
    }

    std::vector<uint32_t> tickTimes()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return times;
    }
    size_t threadCount()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return threads.size();
    }

    std::atomic<int> ticks{0};
    std::function<bool(int)> onTick;

private:
    std::mutex mutex;
    std::vector<uint32_t> times;
    // Holds distinct ids, so a size of 1 means that all ticks came from the same thread.
    std::set<std::thread::id> threads;
};

class ZThreadTimerConcurrencyTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends a test early, so a moved clock does not leak into the next
    // test.
    void TearDown() override { setElapsedMillisOffset(0); }
};

} // namespace

TEST_F(ZThreadTimerConcurrencyTest, IsNamedAfterItsThreadWithADefaultForAnEmptyName)
{
    TickListener listener;
    ZThreadTimer unnamed(&listener, TString(""));
    EXPECT_EQ(unnamed.getName(), "ZThreadTimer");
    // Both the timer and its thread base answer getName(); the qualified call asks the thread
    // part, which must carry the same name.
    EXPECT_EQ(unnamed.ZThread::getName(), "ZThreadTimer");
    ZThreadTimer named(&listener, TString("MIDIDevChange Poller"));
    EXPECT_EQ(named.getName(), "MIDIDevChange Poller");
    EXPECT_FALSE(named.isRunning());
    EXPECT_FALSE(named.ZThread::isRunning());
    EXPECT_EQ(named.getInterval(), 1000);
}

TEST_F(ZThreadTimerConcurrencyTest, FirstTickComesOneIntervalAfterTheStartAndFalseSwitchesOff)
{
    TickListener listener([](int) { return false; });
    std::unique_ptr<ZThreadTimer> timer(createThreadTimer(&listener, TString("once")));
    ASSERT_NE(timer, nullptr);
    timer->setInterval(30);
    // Read before the timer is switched on, so the measured span cannot come out shorter than the
    // real countdown.
    const uint32_t started = getElapsedMillis();
    timer->setRunning(true);

    ASSERT_TRUE(eventually([&] { return !timer->ZThread::isRunning(); }));
    EXPECT_FALSE(timer->isRunning());
    EXPECT_EQ(listener.ticks.load(), 1);
    // Unsigned subtraction gives the right span even if the millisecond counter wraps between the
    // two readings.
    EXPECT_GE(listener.tickTimes().at(0) - started, 30u);
}

TEST_F(ZThreadTimerConcurrencyTest, LateTicksAreCaughtUpBackToBack)
{
    // Ten-second ticks whose catch-up is observed by moving the clock on, so
    // nothing here depends on real time passing.
    ZEvent firstTickMayReturn;
    TickListener listener([&](int tick) {
        if (tick == 1)
            firstTickMayReturn.wait();
        return true;
    });
    ZThreadTimer timer(&listener, TString("catch-up"));
    timer.setInterval(10000);
    timer.setRunning(true);

    setElapsedMillisOffset(10000);
    // Moving the offset does not wake a sleeping thread; the notification makes it check the clock
    // and find the first tick due.
    timer.notify();
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() == 1; }));
    // While the first tick is busy, three more intervals go by.
    setElapsedMillisOffset(40000);
    firstTickMayReturn.set();
    // The first tick was due at 10000. The clock now stands at about 40000, so those due at 20000,
    // 30000 and 40000 follow at once, making 4; the next is not due until 50000.
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() == 4; }));
    timer.setRunning(false);
    EXPECT_EQ(listener.ticks.load(), 4);
}

TEST_F(ZThreadTimerConcurrencyTest, SwitchingOnTwiceStartsOneThread)
{
    TickListener listener;
    ZThreadTimer timer(&listener, TString("twice"));
    timer.setInterval(2);
    timer.setRunning(true);
    timer.setRunning(true);
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 3; }));
    timer.setRunning(false);
    EXPECT_EQ(listener.threadCount(), 1u);
}

TEST_F(ZThreadTimerConcurrencyTest, SwitchingOffFromOutsideEndsTheThread)
{
    TickListener listener;
    ZThreadTimer timer(&listener, TString("off"));
    timer.setInterval(1);
    timer.setRunning(true);
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 2; }));
    timer.setRunning(false);
    // Needs no polling, because switching off from another thread waits until the body has ended.
    EXPECT_FALSE(timer.ZThread::isRunning());
    EXPECT_FALSE(timer.isRunning());
}

TEST_F(ZThreadTimerConcurrencyTest, RestartWhileTheTickThatSwitchedItOffStillRunsKeepsTicking)
{
    // The listener must exist before the timer that takes it, so the pointer is filled in
    // afterwards, but before the timer is switched on and a tick can read it.
    ZThreadTimer* timerOfListener = nullptr;
    ZEvent switchedOff;
    ZEvent restarted;
    TickListener listener([&](int tick) {
        if (tick == 1) {
            timerOfListener->setRunning(false); // from its own thread: only asks the body to end
            switchedOff.set();
            restarted.wait(); // the tick goes on working while another thread restarts
        }
        return true;
    });
    ZThreadTimer timer(&listener, TString("switched-off"));
    timerOfListener = &timer;
    timer.setInterval(5);
    timer.setRunning(true);
    ASSERT_TRUE(switchedOff.wait(10000));
    // The timer already counts as off although its thread is still busy inside the first tick.
    EXPECT_FALSE(timer.isRunning());

    // Must neither wait for the busy tick nor start a second body.
    std::future<void> restart = std::async(std::launch::async, [&] { timer.setRunning(true); });
    // The wait is bounded so that a restart which hangs on the busy tick fails the test instead of
    // blocking it.
    const bool restartReturned = restart.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Set before the assertion: leaving early would destroy the future from std::async, which
    // waits for the restart, and that might in turn be waiting for this tick.
    restarted.set();
    ASSERT_TRUE(restartReturned);
    restart.get();

    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 3; }));
    EXPECT_TRUE(timer.isRunning());
    // A single thread id shows that the old body carried on and no second one took over.
    EXPECT_EQ(listener.threadCount(), 1u);
    timer.setRunning(false);
    EXPECT_FALSE(timer.ZThread::isRunning());
}

TEST_F(ZThreadTimerConcurrencyTest, RestartRightAfterTheTimerSwitchedItselfOffKeepsTicking)
{
    TickListener listener([&](int tick) { return tick >= 2; }); // the first tick switches the timer off
    ZThreadTimer timer(&listener, TString("self-off"));
    timer.setInterval(5);
    timer.setRunning(true);
    // Polls the timer's state, not the thread's, so the restart can fall in the moment when the
    // timer is off but its body has not ended.
    ASSERT_TRUE(eventually([&] { return !timer.isRunning(); }));
    // The body may still be winding down; switching on again must not lose it.
    timer.setRunning(true);
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 2; }));
    EXPECT_TRUE(timer.ZThread::isRunning());
    timer.setRunning(false);
}

TEST_F(ZThreadTimerConcurrencyTest, RestartFromInsideTheListenerKeepsTicking)
{
    ZThreadTimer* timerOfListener = nullptr;
    TickListener listener([&](int tick) {
        if (tick == 1) {
            // Both calls run on the timer's own thread. Switching off must not wait for that
            // thread, and switching on must cancel the end just requested.
            timerOfListener->setRunning(false);
            timerOfListener->setRunning(true);
        }
        return true;
    });
    ZThreadTimer timer(&listener, TString("inside"));
    timerOfListener = &timer;
    timer.setInterval(5);
    timer.setRunning(true);
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 3; }));
    EXPECT_TRUE(timer.isRunning());
    timer.setRunning(false);
    EXPECT_EQ(listener.threadCount(), 1u);
}

TEST_F(ZThreadTimerConcurrencyTest, ARestartDuringATickThatAnswersFalseWins)
{
    struct Case {
        const char* what;
        bool fromOutside;
    };
    // The same rule is checked with the restart made on the timer's own thread and on the test's
    // thread.
    for (const Case c : {Case{"restarted by the tick itself", false}, Case{"restarted by another thread", true}}) {
        SCOPED_TRACE(c.what);
        ZThreadTimer* timerOfListener = nullptr;
        ZEvent inside;
        ZEvent restarted;
        TickListener listener([&](int tick) {
            if (tick != 1)
                return true;
            if (c.fromOutside) {
                inside.set();
                restarted.wait();
            } else {
                timerOfListener->setRunning(false);
                timerOfListener->setInterval(5);
                timerOfListener->setRunning(true);
            }
            // Without a restart this answer would switch the timer off. A restart made while the
            // tick was running is the newer decision and has to prevail.
            return false; // the tick's own answer: off
        });
        ZThreadTimer timer(&listener, TString("restart-wins"));
        timerOfListener = &timer;
        // Differs from the 5 set with the restart, so the getInterval() check shows that the later
        // value was kept.
        timer.setInterval(20);
        timer.setRunning(true);
        if (c.fromOutside) {
            ASSERT_TRUE(inside.wait(10000));
            timer.setInterval(5);
            timer.setRunning(true);
            // Released only after the restart is complete, so the tick is certain to answer false
            // later than the restart.
            restarted.set();
        }
        ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 3; })) << "ticking on after the restart";
        EXPECT_TRUE(timer.isRunning());
        EXPECT_EQ(timer.getInterval(), 5);
        EXPECT_EQ(listener.threadCount(), 1u);
        timer.setRunning(false);
        EXPECT_FALSE(timer.ZThread::isRunning());
    }
}

TEST_F(ZThreadTimerConcurrencyTest, QuickOffAndOnFromOutsideKeepsTicking)
{
    TickListener listener;
    ZThreadTimer timer(&listener, TString("toggle"));
    timer.setInterval(3);
    for (int round = 0; round < 5; ++round) {
        // Ticks add up over the rounds, so each round compares with its own starting count.
        const int before = listener.ticks.load();
        timer.setRunning(true);
        ASSERT_TRUE(eventually([&] { return listener.ticks.load() > before; }));
        timer.setRunning(false);
        EXPECT_FALSE(timer.ZThread::isRunning());
    }
}

TEST_F(ZThreadTimerConcurrencyTest, NewIntervalAndRestartedCountdownApplyAtOnce)
{
    TickListener listener;
    ZThreadTimer timer(&listener, TString("retimed"));
    timer.setInterval(10000);
    timer.setRunning(true);
    // Well inside the old ten seconds.
    timer.setInterval(5);
    // The limit of 5 seconds is shorter than the old interval of 10, so a tick within it can only
    // come from the new one.
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(timer.ZThread::isRunning()); // no restart of the thread

    timer.setRunning(false);
    timer.setInterval(10000);
    timer.setRunning(true);
    const int ticks = listener.ticks.load();
    setElapsedMillisOffset(9000);
    timer.restartCountdown(); // from the moved clock: due 10 s from now
    setElapsedMillisOffset(15000);
    timer.notify();
    // The countdown restarted at about 9000 and is due at about 19000, so nothing may fire at
    // 15000. Without the restart, the tick due at about 10000 would have come. At 25000 the new
    // due time has passed.
    EXPECT_FALSE(eventually([&] { return listener.ticks.load() > ticks; }, std::chrono::milliseconds(50)));
    setElapsedMillisOffset(25000);
    timer.notify();
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() > ticks; }, std::chrono::seconds(5)));
    timer.setRunning(false);
}

TEST_F(ZThreadTimerConcurrencyTest, ZeroOrNegativeIntervalDoesNotSpin)
{
    for (int interval : {0, -20}) {
        // Ticks 1 and 2 answer true and tick 3 answers false, so the thread ends after exactly
        // three.
        TickListener listener([](int tick) { return tick < 3; });
        ZThreadTimer timer(&listener, TString("tiny"));
        timer.setInterval(interval);
        timer.setRunning(true);
        ASSERT_TRUE(eventually([&] { return !timer.ZThread::isRunning(); }));
        EXPECT_EQ(listener.ticks.load(), 3);
        // The interval is reported as it was set, 0 or -20, whatever pause is used between ticks.
        EXPECT_EQ(timer.getInterval(), interval);
    }
}

TEST_F(ZThreadTimerConcurrencyTest, BaseIntervalChangeRestartsARunningTimer)
{
    TickListener listener;
    ZThreadTimer timer(&listener, TString("base"));
    timer.setInterval(10000);
    timer.setRunning(true);
    TTimer& base = timer;
    // Naming TTimer explicitly turns off virtual dispatch, so the base class version runs even on
    // a ZThreadTimer.
    base.TTimer::setInterval(5); // stop and start again
    ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(timer.isRunning());
}

TEST_F(ZThreadTimerConcurrencyTest, DeletingARunningTimerStopsIt)
{
    // Declared outside the block so that it outlives the timer, whose thread may call it until the
    // destructor has stopped the body.
    TickListener listener;
    {
        ZThreadTimer timer(&listener, TString("deleted"));
        timer.setInterval(1);
        timer.setRunning(true);
        ASSERT_TRUE(eventually([&] { return listener.ticks.load() >= 1; }));
    }
    // The sanitizers catch a body that outlives the timer.
}
