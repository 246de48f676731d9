/*
 * Checks how ZEvent hands a signal to waiting threads: a wait returns true when it takes a signal
 * and false when its time runs out, and one set lets one wait through. Where a wait has to block,
 * it runs on another thread while the test sets the event, or the other way round.
 */
#include "foundation/ZEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Tr;

class ZEventUnlimitedWaitConcurrencyTest : public ::testing::TestWithParam<int> {};

TEST_P(ZEventUnlimitedWaitConcurrencyTest, WaitsUntilSet)
{
    ZEvent event;
    std::atomic<bool> returned{false};
    std::future<bool> result = std::async(std::launch::async, [&] {
        const bool signalled = event.wait(GetParam());
        returned = true;
        return signalled;
    });
    // A zero or negative time is no time-out: the waiter is still there.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(60)), std::future_status::timeout);
    EXPECT_FALSE(returned.load());
    event.set();
    EXPECT_TRUE(result.get());
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, ZEventUnlimitedWaitConcurrencyTest, ::testing::Values(0, -5));

TEST(ZEventConcurrencyTest, SetWakesAWaiterOnAnotherThread)
{
    ZEvent event;
    std::future<bool> result = std::async(std::launch::async, [&] { return event.wait(); });
    // This may run before or after the other thread starts waiting. The signal stays until a wait
    // takes it, so both orders end.
    event.set();
    EXPECT_TRUE(result.get());
}

TEST(ZEventConcurrencyTest, OneWaitConsumesManySets)
{
    ZEvent event;
    event.set();
    event.set();
    EXPECT_TRUE(event.wait(1000));
    // Two sets without a waiter leave one signal, and the wait above has taken it.
    EXPECT_FALSE(event.wait(5));
}

TEST(ZEventConcurrencyTest, TimedWaitWithoutSetTimesOut)
{
    ZEvent event;
    EXPECT_FALSE(event.wait(5));
    event.set();
    EXPECT_TRUE(event.wait(5));
}

TEST(ZEventConcurrencyTest, EachSetReleasesOneOfSeveralWaiters)
{
    ZEvent event;
    std::atomic<int> woken{0};
    std::thread first([&] { if (event.wait()) ++woken; });
    std::thread second([&] { if (event.wait()) ++woken; });
    event.set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (woken.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One waiter used up the signal, so the other still blocks; without the second set below, one
    // of the joins would never return.
    EXPECT_EQ(woken.load(), 1);
    event.set();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(ZEventConcurrencyTest, WaiterMayDestroyTheEventAsSoonAsItsWaitReturns)
{
    for (int round = 0; round < 200; ++round) {
        auto* event = new ZEvent;
        std::thread setter([event] { event->set(); });
        event->wait();
        delete event; // the sanitizers catch a setter still inside set
        setter.join();
    }
}
