#include "foundation/ZSpinLock.h"
#include "tests/foundation/RealTimeContention.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tr;

// More threads than the machine may have cores: holders get preempted while
// others wait, which the waiters must sit out asleep.
TEST(ZSpinLockConcurrencyTest, ExcludesOtherThreadsAndPublishesWhatTheHolderWrote)
{
    ZSpinLock lock;
    std::vector<int> written; // plain data, guarded by the lock only
    std::vector<std::thread> threads;
    constexpr int kThreads = 12;
    constexpr int kRounds = 4000;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<ZSpinLock> hold(lock);
                const std::size_t before = written.size();
                written.push_back(t);
                ASSERT_EQ(written.size(), before + 1) << "another thread was inside";
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::lock_guard<ZSpinLock> hold(lock);
    EXPECT_EQ(written.size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST(ZSpinLockConcurrencyTest, AWaiterGetsTheLockOnceItIsLeft)
{
    ZSpinLock lock;
    std::atomic<bool> otherIn{false};
    lock.lock();
    std::thread other([&] {
        std::lock_guard<ZSpinLock> hold(lock);
        otherIn = true;
    });
    // The waiter got past its spins and sleeps in the kernel.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return lock.hasSleepingWaiter(); }));
    EXPECT_FALSE(otherIn.load());
    lock.unlock();
    other.join();
    EXPECT_TRUE(otherIn.load());
}

// A real-time waiter and a holder of normal priority on one processor: the
// holder must get to leave while the waiter waits. A waiter that spins (and
// yields, which lets no thread of lower priority run) would hold the
// processor until the kernel's real-time throttling stops it, about a second.
TEST(ZSpinLockConcurrencyTest, ARealTimeWaiterLetsAPreemptedHolderOfNormalPriorityLeave)
{
    ZSpinLock lock;
    long normalValue = 0; // guarded by the lock
    long realTimeValue = 0;
    const auto result = ThreadTestSupport::runRealTimeContention(
        [&] {
            std::lock_guard<ZSpinLock> hold(lock);
            // Long enough that the real-time thread often wakes while it is held.
            for (int i = 0; i < 50; ++i)
                normalValue = normalValue + 1;
        },
        [&] {
            std::lock_guard<ZSpinLock> hold(lock);
            ++realTimeValue;
        },
        400);
    if (!result.skipReason.empty())
        GTEST_SKIP() << result.skipReason;
    EXPECT_EQ(result.realTimeCalls, 400);
    EXPECT_GT(result.normalCalls, 0);
    // A liveness bound, far above the microseconds this takes.
    RecordProperty("longestRealTimeCallMicroseconds",
                   static_cast<int>(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall) * 1000));
    EXPECT_LT(ThreadTestSupport::millisecondsOf(result.longestRealTimeCall), 100.0) << "longest real-time call, ms";
    std::lock_guard<ZSpinLock> hold(lock);
    EXPECT_EQ(realTimeValue, 400);
    EXPECT_EQ(normalValue, result.normalCalls * 50);
}
