/*
 * Runs the periodic timer functions on the real clock, where callbacks arrive on a thread other
 * than the test's. A test passes a pointer to an object on its own stack, waits until the callback
 * has reported through it, then cancels and joins. The join is what allows that object to be
 * destroyed, because a cancel returns even while a callback is still using it. Waits for a
 * callback's report give up after ten seconds, so a timer that never ticks fails the test and does
 * not hang it.
 */
#include "platform/win/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts callbacks and lets a test wait for a number of them.
struct Counter {
    // Guards calls, which the timer's thread changes while the test reads it.
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;

    void hit()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++calls;
        }
        // Runs after the lock is released, so a waiter may return while this call is still going
        // on. The owner must therefore join the timer before destroying the Counter.
        changed.notify_all();
    }
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> guard(mutex);
        // The condition is tested before sleeping, so ticks that came earlier count and false
        // wake-ups do no harm. The result is false when the time runs out.
        return changed.wait_for(guard, 10s, [&] { return calls >= count; });
    }
    int value()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
};

void countCall(void* user)
{
    static_cast<Counter*>(user)->hit();
}

TEST(PeriodicTimerTest, StartRefusesWhatCannotTick)
{
    Counter counter;
    // A period of 0 and a null callback are both refused with id 0, the value that stands for no
    // timer.
    EXPECT_EQ(0u, Platform::startPeriodicTimer(0, countCall, &counter));
    EXPECT_EQ(0u, Platform::startPeriodicTimer(2, nullptr, &counter));
    EXPECT_FALSE(Platform::cancelPeriodicTimer(0));
    Platform::joinPeriodicTimer(0); // nothing to wait for
}

TEST(PeriodicTimerTest, TicksRepeatedlyUntilCancelledAndJoined)
{
    Counter counter;
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, countCall, &counter);
    ASSERT_NE(0u, id);
    ASSERT_TRUE(counter.waitFor(5));
    EXPECT_FALSE(Platform::isPeriodicTimerDone(id));
    EXPECT_TRUE(Platform::cancelPeriodicTimer(id));
    EXPECT_FALSE(Platform::cancelPeriodicTimer(id)); // already cancelled
    Platform::joinPeriodicTimer(id);
    EXPECT_TRUE(Platform::isPeriodicTimerDone(id));
    // Read only after the first join. The second join, on a finished timer, returns, and the count
    // must not have moved.
    const int after = counter.value();
    // After the join the timer's thread is gone: nothing can tick any more.
    Platform::joinPeriodicTimer(id);
    EXPECT_EQ(after, counter.value());
}

// inside is the number of callbacks running now, maxInside the highest number ever seen at once.
struct OverlapProbe {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    Counter counter;
};

void slowCall(void* user)
{
    auto* probe = static_cast<OverlapProbe*>(user);
    const int now = ++probe->inside;
    int seen = probe->maxInside.load();
    // Raises maxInside to now without a lock. A failed exchange reloads seen, so the loop ends
    // once the value is stored or another thread has stored one at least as high.
    while (now > seen && !probe->maxInside.compare_exchange_weak(seen, now)) {
    }
    // Longer than the period: a timer that started callbacks by the clock
    // alone would run two at once here.
    std::this_thread::sleep_for(6ms);
    // Lowered before the call is reported; if it were left out, the next call would look like an
    // overlap.
    --probe->inside;
    probe->counter.hit();
}

TEST(PeriodicTimerTest, CallbacksNeverOverlapEvenWhenSlowerThanThePeriod)
{
    OverlapProbe probe;
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, slowCall, &probe);
    ASSERT_NE(0u, id);
    // Five calls of at least 6 ms against a period of 2 ms mean that ticks fall due while a
    // callback is still running.
    ASSERT_TRUE(probe.counter.waitFor(5));
    Platform::cancelPeriodicTimer(id);
    Platform::joinPeriodicTimer(id);
    EXPECT_EQ(1, probe.maxInside.load());
}

struct SelfCancel {
    // Atomic because the test's thread stores the id while the timer's thread may already be
    // reading it.
    std::atomic<Platform::PeriodicTimerId> id{0};
    std::atomic<int> calls{0};
    std::promise<void> cancelled;
};

void cancelOnThirdCall(void* user)
{
    auto* state = static_cast<SelfCancel*>(user);
    // The starter stores the id once the start has returned, and the timer
    // may tick before that on a busy machine: those calls cannot cancel it.
    if (state->id == 0)
        return;
    // Counts only calls that saw the id, so the total of 3 holds however many ticks came before it
    // was stored.
    if (++state->calls == 3) {
        EXPECT_TRUE(Platform::cancelPeriodicTimer(state->id));
        Platform::joinPeriodicTimer(state->id); // from inside: returns at once
        state->cancelled.set_value();
    }
}

TEST(PeriodicTimerTest, CancelAndJoinFromInsideTheCallbackEndTheTimer)
{
    SelfCancel state;
    std::future<void> done = state.cancelled.get_future();
    state.id = Platform::startPeriodicTimer(2, cancelOnThirdCall, &state);
    ASSERT_NE(0u, state.id);
    ASSERT_EQ(std::future_status::ready, done.wait_for(10s));
    // Waits for the third callback to leave completely, since the promise is fulfilled inside it
    // and state is about to be destroyed.
    Platform::joinPeriodicTimer(state.id);
    EXPECT_EQ(3, state.calls.load());
}

// Keeps the first callback waiting until the test releases it. returned is set after that wait, so
// a joiner can tell whether the callback got past it.
struct Blocker {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
};

void blockFirstCall(void* user)
{
    auto* blocker = static_cast<Blocker*>(user);
    if (++blocker->calls == 1) {
        blocker->entered.set_value();
        blocker->released.wait();
        blocker->returned = true;
    }
}

TEST(PeriodicTimerTest, CancelDoesNotWaitButJoinWaitsForTheRunningCallback)
{
    Blocker blocker;
    std::future<void> entered = blocker.entered.get_future();
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, blockFirstCall, &blocker);
    ASSERT_NE(0u, id);
    ASSERT_EQ(std::future_status::ready, entered.wait_for(10s));

    // The callback is blocked; cancelling must still return.
    EXPECT_TRUE(Platform::cancelPeriodicTimer(id));

    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        Platform::joinPeriodicTimer(id);
        joined = true;
        // Checked on the joining thread right after the join: had the join come back early,
        // returned would still be false.
        EXPECT_TRUE(blocker.returned.load());
    });
    EXPECT_FALSE(joined.load());
    // Has to come before joiner.join(), because the joiner waits for the callback and the callback
    // waits for this.
    blocker.release.set_value();
    joiner.join();
    EXPECT_TRUE(joined.load());
    // The cancel came during the first call, so no second one may follow the release.
    EXPECT_EQ(1, blocker.calls.load());
}

TEST(PeriodicTimerTest, ResolutionRequestsChangeNothing)
{
    // The request is paired with an end call for the same value, and the timer must tick normally
    // in between.
    Platform::beginTimerResolution(1);
    Counter counter;
    const Platform::PeriodicTimerId id = Platform::startPeriodicTimer(2, countCall, &counter);
    ASSERT_NE(0u, id);
    EXPECT_TRUE(counter.waitFor(2));
    Platform::cancelPeriodicTimer(id);
    Platform::joinPeriodicTimer(id);
    Platform::endTimerResolution(1);
}

} // namespace
