// A callback on a thread that JACK's library cancels asynchronously (as it
// does when it closes a client) runs to its end: the cancel acts once the
// callback has returned what it holds.

#include "platform/host/JackCancelHeldOff.h"

#include "tests/foundation/TestDeadlines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace {

// A thread set up as JACK's library sets up its own: cancelled at any
// instruction. Its callback holds a lock and keeps working for a while after
// it learns of the cancel.
struct CancelledCallback {
    std::atomic<bool> inside{false};
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> ranOnAfterIt{false};
    std::mutex lock;

    void work()
    {
        std::lock_guard<std::mutex> hold(lock);
        inside = true;
        while (!cancelSent) {
        }
        // Long enough for a cancel that is not held off to strike here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
        finished = true;
    }

    static void* run(void* self)
    {
        auto* callback = static_cast<CancelledCallback*>(self);
        pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        Platform::withJackCancelHeldOff([callback] { callback->work(); });
        // A cancel that waited acts as the callback ends: nothing of the
        // thread runs after it.
        callback->ranOnAfterIt = true;
        for (;;)
            pthread_testcancel();
    }
};

TEST(JackCancelHeldOffTest, ACallbackCancelledAsynchronouslyRunsToItsEndAndTheThreadEndsRightAfter)
{
    CancelledCallback callback;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &CancelledCallback::run, &callback), 0);
    const auto deadline = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
    while (!callback.inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield(); // the callback's thread may share this core
    ASSERT_TRUE(callback.inside);
    pthread_cancel(thread);
    callback.cancelSent = true;
    ASSERT_EQ(pthread_join(thread, nullptr), 0);

    EXPECT_TRUE(callback.finished) << "the cancel struck inside the callback";
    EXPECT_FALSE(callback.ranOnAfterIt) << "the cancel did not act as the callback ended";
    EXPECT_TRUE(callback.lock.try_lock()) << "the callback's lock was left held";
    callback.lock.unlock();
}

TEST(JackCancelHeldOffTest, ACallbackGivesBackWhatItReturns)
{
    EXPECT_EQ(Platform::withJackCancelHeldOff([] { return 7; }), 7);
    int state = -1;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    EXPECT_EQ(state, PTHREAD_CANCEL_ENABLE) << "cancellation is given back as it was";
}

} // namespace
