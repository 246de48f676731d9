#include "foundation/ZSpinLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tr;

// More threads than the machine may have cores: holders get preempted while
// others wait, which the waiters must sit out by yielding.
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
    // The waiter is past its spins and yielding by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherIn.load());
    lock.unlock();
    other.join();
    EXPECT_TRUE(otherIn.load());
}
