// Many threads ask for passes and wait for them while one thread runs them,
// as the discovery and rescanning threads do with the window's message thread.

#include "app/core/BindingPassQueue.h"

#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Stands in for the message thread: runs the passes whenever one is posted.
class Runner {
public:
    // The thread starts in the last initialiser and may enter loop() at once, so the mutex, the
    // condition and both flags must exist before it. The declaration order of the members sees to
    // that, so the thread has to stay the last one.
    explicit Runner(Tr::BindingPassQueue& queue, std::function<void()> pass)
        : queue(queue), pass(std::move(pass)), thread([this] { loop(); })
    {
    }

    ~Runner()
    {
        {
            // Set under the mutex, or the loop could test its condition, miss the change and go to
            // sleep after the notification had already gone by.
            std::lock_guard<std::mutex> hold(mutex);
            ending = true;
        }
        wake.notify_all();
        thread.join();
    }

    void post()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            posted = true;
        }
        wake.notify_all();
    }

private:
    void loop()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [&] { return posted || ending; });
                if (ending)
                    return;
                // Cleared before the pass runs, so a post that comes during the pass brings
                // another round, while posts that came earlier merge into this one.
                posted = false;
            }
            queue.runRequested(pass);
        }
    }

    Tr::BindingPassQueue& queue;
    std::function<void()> pass;
    std::mutex mutex;
    std::condition_variable wake;
    bool posted = false;
    bool ending = false;
    std::thread thread;
};

TEST(BindingPassQueueConcurrency, EveryWaitEndsAfterAPassThatBeganAfterItsRequest)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<uint64_t> started{0};
    std::atomic<uint64_t> lastFinished{0}; // the start number of the last pass that ended
    // Queue and runner need each other: the queue's callback goes through this pointer, which is
    // filled in before the first asker starts.
    Runner* runner = nullptr;
    Tr::BindingPassQueue queue([&] { runner->post(); });
    Runner theRunner(queue, [&] {
        if (++running > 1)
            overlapped = true;
        const uint64_t number = ++started;
        std::this_thread::yield();
        lastFinished = number;
        --running;
    });
    runner = &theRunner;

    std::atomic<int> failures{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < kThreads; ++t) {
        askers.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                const uint64_t startedBefore = started.load();
                // If 4 passes had started before the request, only pass 5 or a later one may end
                // the wait. Pass 4 may have been under way already, so a lastFinished of 4 counts
                // as a failure.
                if (!queue.waitFor(queue.request()) || lastFinished.load() <= startedBefore)
                    ++failures;
            }
        });
    }
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(overlapped.load());
    EXPECT_LE(started.load(), static_cast<uint64_t>(kThreads * kRounds)) << "requests waiting together share a pass";
    queue.stop();
}

TEST(BindingPassQueueConcurrency, StopReleasesThreadsWaitingForPassesThatNeverRun)
{
    Tr::BindingPassQueue queue(nullptr); // nobody runs the passes
    std::atomic<int> asked{0};
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 8; ++t)
        waiters.emplace_back([&] {
            const uint64_t ticket = queue.request();
            ++asked;
            if (!queue.waitFor(ticket))
                ++released;
        });
    // Each thread must hold its ticket before the stop. A later request would get ticket 0, for
    // which waitFor returns true, and released would fall short of 8.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return asked.load() == 8; }));
    queue.stop();
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(released.load(), 8);
}

} // namespace
