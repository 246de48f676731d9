/*
 * Checks that one thread can enter a ZLock repeatedly, that others stay out until it has left as
 * often, and that ZLockGuard gives the lock back when an exception ends its scope. A second thread
 * taking the lock shows that it is free.
 */
#include "foundation/ZLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Tr;

TEST(ZLockConcurrencyTest, IsRecursiveAndFreeOnlyAfterAsManyLeaves)
{
    ZLock lock;
    std::atomic<bool> otherIn{false};
    lock.enter();
    lock.enter();
    std::thread other([&] {
        ZLockGuard hold(lock);
        otherIn = true;
    });
    // Gives back one of two enters; the sleep below leaves the other thread time to get in
    // wrongly.
    lock.leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(otherIn.load());
    lock.leave();
    other.join();
    EXPECT_TRUE(otherIn.load());
}

TEST(ZLockConcurrencyTest, ExcludesOtherThreads)
{
    ZLock lock;
    // Not atomic, so a broken exclusion can lose increments: 4 threads with 5000 rounds must give
    // 20000.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                ZLockGuard hold(lock);
                ZLockGuard again(&lock);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 20000);
}

TEST(ZLockConcurrencyTest, GuardLeavesWhenAnExceptionPasses)
{
    ZLock lock;
    try {
        ZLockGuard hold(lock);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        ZLockGuard hold(lock);
        otherIn = true;
    });
    other.join();
    EXPECT_TRUE(otherIn.load());

    ZLockGuard nothing(nullptr); // a null lock is allowed
}
