// Passes asked for by any thread and run one at a time by one thread.

#include "app/core/BindingPassQueue.h"

#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using ThreadTestSupport::eventually;

TEST(BindingPassQueue, RequestsWaitingTogetherAreCoveredByOnePass)
{
    int posts = 0;
    Tr::BindingPassQueue queue([&] { ++posts; });
    const uint64_t first = queue.request();
    const uint64_t second = queue.request();
    EXPECT_EQ(posts, 2);
    int passes = 0;
    queue.runRequested([&] { ++passes; });
    EXPECT_EQ(passes, 1);
    EXPECT_TRUE(queue.waitFor(first));
    EXPECT_TRUE(queue.waitFor(second));
    // The pass before covered both tickets, so this call finds no request and returns without
    // calling the function.
    queue.runRequested([&] { ++passes; });
    EXPECT_EQ(passes, 1) << "nothing asked for";
}

TEST(BindingPassQueue, APassAskedForInsideAPassRunsAfterItNotWithinIt)
{
    Tr::BindingPassQueue queue(nullptr);
    int depth = 0;
    int deepest = 0;
    int passes = 0;
    std::function<void()> pass = [&] {
        ++passes;
        deepest = std::max(deepest, ++depth);
        if (passes == 1) {
            // The pass's question runs the message loop: a new request comes
            // and the loop offers it at once.
            queue.request();
            EXPECT_TRUE(queue.isRunningPass());
            // This inner call must return without running the pass. The outer runRequested finds
            // the new request once the first pass has ended and runs it then, which gives 2 passes
            // at a depth of 1.
            queue.runRequested(pass);
        }
        --depth;
    };
    queue.request();
    queue.runRequested(pass);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(queue.isRunningPass());
}

TEST(BindingPassQueue, AWaitForARequestMadeDuringAPassEndsOnlyAfterTheNextPass)
{
    Tr::BindingPassQueue queue(nullptr);
    std::atomic<int> passes{0};
    std::atomic<bool> asked{false};
    std::atomic<bool> waited{false};
    // Declared outside the pass because the thread outlives the pass that starts it: its wait ends
    // only after the second one.
    std::thread waiter;
    queue.request();
    // This one call runs two passes: the waiter's request arrives during the first, so the second
    // follows before the call returns and does nothing but count.
    queue.runRequested([&] {
        if (++passes == 1) {
            waiter = std::thread([&] {
                const uint64_t ticket = queue.request();
                asked = true;
                EXPECT_TRUE(queue.waitFor(ticket));
                EXPECT_EQ(passes.load(), 2) << "the pass that was running when it asked does not count";
                waited = true;
            });
            // Its request is in before this pass ends.
            ASSERT_TRUE(eventually([&] { return asked.load(); }));
            EXPECT_FALSE(waited.load());
        }
    });
    waiter.join();
    EXPECT_TRUE(waited);
}

TEST(BindingPassQueue, StopEndsTheWaitsAndRefusesLaterRequests)
{
    int posts = 0;
    Tr::BindingPassQueue queue([&] { ++posts; });
    const uint64_t ticket = queue.request();
    std::atomic<int> result{-1};
    // The result must be 0 whether the stop finds this thread already waiting or not yet there; -1
    // would mean that it never wrote one.
    std::thread waiter([&] { result = queue.waitFor(ticket) ? 1 : 0; });
    queue.stop();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(queue.isStopped());
    // Ticket 0 stands for a refused request, and waiting for it succeeds at once even though the
    // queue has stopped.
    EXPECT_EQ(queue.request(), 0u);
    EXPECT_EQ(posts, 1) << "a refused request posts nothing";
    EXPECT_TRUE(queue.waitFor(0)) << "nothing to wait for";
    int passes = 0;
    // The first request was still unserved at the stop, and it must not run afterwards either.
    queue.runRequested([&] { ++passes; });
    EXPECT_EQ(passes, 0);
}

TEST(BindingPassQueue, APassThatThrowsCountsAsRun)
{
    Tr::BindingPassQueue queue(nullptr);
    const uint64_t ticket = queue.request();
    // The exception goes through to the caller, yet the ticket must count as served: no other
    // thread is there to end the waitFor below.
    EXPECT_THROW(queue.runRequested([] { throw std::runtime_error("broken"); }), std::runtime_error);
    EXPECT_FALSE(queue.isRunningPass());
    EXPECT_TRUE(queue.waitFor(ticket));
    int passes = 0;
    queue.request();
    queue.runRequested([&] { ++passes; });
    EXPECT_EQ(passes, 1);
}

} // namespace
