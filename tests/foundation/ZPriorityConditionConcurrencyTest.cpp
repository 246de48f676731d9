/*
 * Checks the timed wait of ZPriorityCondition with a predicate, used with a ZPriorityMutex. It
 * returns false when the time is up and true once the predicate holds.
 */
#include "foundation/ZPriorityCondition.h"
#include "tests/foundation/TestDeadlines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

TEST(ZPriorityConditionConcurrencyTest, ATimedWaitEndsWhenItsTimeIsUpIfNothingCameTrue)
{
    Tr::ZPriorityMutex mutex;
    Tr::ZPriorityCondition condition;
    std::unique_lock<Tr::ZPriorityMutex> lock(mutex);
    const auto before = Clock::now();
    EXPECT_FALSE(condition.wait_for(lock, std::chrono::milliseconds(20), [] { return false; }));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(20)); // not early, on the steady clock
    EXPECT_TRUE(lock.owns_lock());
}

TEST(ZPriorityConditionConcurrencyTest, ATimedWaitEndsWithItsConditionWhenNotified)
{
    Tr::ZPriorityMutex mutex;
    Tr::ZPriorityCondition condition;
    bool ready = false;
    std::thread notifier([&] {
        std::lock_guard<Tr::ZPriorityMutex> hold(mutex);
        // Set under the mutex, so the change can't fall between the waiter's check and its sleep.
        // If this runs first, the waiter finds ready true at once.
        ready = true;
        condition.notify_one();
    });
    std::unique_lock<Tr::ZPriorityMutex> lock(mutex);
    EXPECT_TRUE(condition.wait_for(lock, TestDeadlines::kEventDeadline, [&] { return ready; }));
    // Released before the join, as a notifier still blocked on the mutex could never finish.
    lock.unlock();
    notifier.join();
}

} // namespace
