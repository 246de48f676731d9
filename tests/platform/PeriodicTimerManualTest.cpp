/*
 * Runs the periodic timer functions on a clock that moves only when a test says so, which makes
 * the tick times exact. Constructing a ManualPeriodicTimerBackend puts it behind the free Platform
 * functions and destroying it takes it out again, so each test keeps one in its own scope.
 * Callbacks report through the user pointer, either to a Recorder or to a Gate. The Gate test adds
 * real threads, to show that a cancel returns while a callback is running and a join does not.
 */
#include "platform/testing/ManualPeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Collects the clock value seen by each callback. It has no lock, so it suits only callbacks run
// by the thread that moves the clock. A cancelId of 0 turns the self-cancelling off.
struct Recorder {
    Platform::ManualPeriodicTimerBackend* backend = nullptr;
    std::vector<std::uint32_t> times;
    Platform::PeriodicTimerId cancelId = 0;
    size_t cancelAfter = 0;
};

void record(void* user)
{
    auto* recorder = static_cast<Recorder*>(user);
    recorder->times.push_back(Platform::periodicTimerNow());
    // The current tick is already in the list, so a cancelAfter of 2 cancels during the second
    // call.
    if (recorder->cancelId != 0 && recorder->times.size() == recorder->cancelAfter)
        Platform::cancelPeriodicTimer(recorder->cancelId);
}

TEST(PeriodicTimerManualTest, FiresAtEachPeriodOfTheSettableClock)
{
    Platform::ManualPeriodicTimerBackend backend(1000);
    EXPECT_EQ(1000u, Platform::periodicTimerNow());
    Recorder recorder;
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, record, &recorder);
    ASSERT_NE(0u, id);
    backend.advance(7);
    // From 1000 the clock reaches 1007; the next tick would be due at 1008.
    EXPECT_EQ((std::vector<std::uint32_t>{1002, 1004, 1006}), recorder.times);
    EXPECT_EQ(1, backend.liveCount());
}

TEST(PeriodicTimerManualTest, KeepsTickingAcrossTheClockWrap)
{
    // Six below the wrap: the third tick falls on 0 and the fifth on 4, where ten steps end.
    // Comparing due times with a plain less-than would break at the wrap.
    Platform::ManualPeriodicTimerBackend backend(0xFFFFFFFAu);
    Recorder recorder;
    ASSERT_NE(0u, Platform::startPeriodicTimer(2, record, &recorder));
    backend.advance(10);
    EXPECT_EQ((std::vector<std::uint32_t>{0xFFFFFFFCu, 0xFFFFFFFEu, 0u, 2u, 4u}), recorder.times);
}

TEST(PeriodicTimerManualTest, CancelInsideTheCallbackStopsFurtherTicks)
{
    Platform::ManualPeriodicTimerBackend backend;
    Recorder recorder;
    recorder.cancelAfter = 2;
    recorder.cancelId = Platform::startPeriodicTimer(2, record, &recorder);
    ASSERT_NE(0u, recorder.cancelId);
    // Twenty steps would have room for ten ticks, but the cancel in the second one stops the rest.
    backend.advance(20);
    EXPECT_EQ(2u, recorder.times.size());
    EXPECT_FALSE(backend.isLive(recorder.cancelId));
    EXPECT_EQ(0, backend.liveCount());
    EXPECT_FALSE(Platform::cancelPeriodicTimer(recorder.cancelId));
}

TEST(PeriodicTimerManualTest, FailedStartsReportZeroAndLaterStartsWork)
{
    Platform::ManualPeriodicTimerBackend backend;
    Recorder recorder;
    backend.failNextStarts(1);
    EXPECT_EQ(0u, Platform::startPeriodicTimer(2, record, &recorder));
    // The failed start uses up the one requested failure and is not counted.
    EXPECT_EQ(0, backend.startCount());
    EXPECT_NE(0u, Platform::startPeriodicTimer(2, record, &recorder));
    EXPECT_EQ(1, backend.startCount());
}

// Holds a callback in place until the test lets it go. The member released is built from release,
// so release must stay declared before it.
struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> calls{0};
};

void waitAtGate(void* user)
{
    auto* gate = static_cast<Gate*>(user);
    // Only the first call blocks. A second set_value on the same promise would throw.
    if (++gate->calls == 1) {
        gate->entered.set_value();
        gate->released.wait();
    }
}

TEST(PeriodicTimerManualTest, JoinWaitsForACallbackRunningOnAnotherThread)
{
    Platform::ManualPeriodicTimerBackend backend;
    Gate gate;
    std::future<void> entered = gate.entered.get_future();
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, waitAtGate, &gate);
    // tick runs the callback on the calling thread, so a thread of its own leaves the test free to
    // cancel meanwhile.
    std::thread ticker([&] { backend.tick(); });
    ASSERT_EQ(std::future_status::ready, entered.wait_for(10s));

    EXPECT_TRUE(Platform::cancelPeriodicTimer(id)); // returns although the callback runs
    EXPECT_FALSE(Platform::isPeriodicTimerDone(id));
    backend.tick();                                  // cancelled: does not run it again
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        Platform::joinPeriodicTimer(id);
        joined = true;
    });
    // Cannot fail by bad timing: the callback is still held, so a correct join cannot have
    // returned.
    EXPECT_FALSE(joined.load());
    // Must come before the two joins, since both threads are waiting for the callback to end.
    gate.release.set_value();
    joiner.join();
    ticker.join();
    EXPECT_TRUE(joined.load());
    EXPECT_TRUE(Platform::isPeriodicTimerDone(id));
    EXPECT_EQ(1, gate.calls.load());
}

TEST(PeriodicTimerManualTest, UninstallingRestoresTheRealClock)
{
    {
        Platform::ManualPeriodicTimerBackend backend(0x80000000u);
        EXPECT_EQ(0x80000000u, Platform::periodicTimerNow());
        backend.setNow(5);
        EXPECT_EQ(5u, Platform::periodicTimerNow());
    }
    // The cast gives null for any other backend, which shows that the manual one is no longer
    // installed.
    EXPECT_EQ(nullptr, dynamic_cast<Platform::ManualPeriodicTimerBackend*>(Platform::getPeriodicTimerBackend()));
}

} // namespace
