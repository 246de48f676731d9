/*
 * Lets many threads ask for work that one thread carries out, using a counter as the link.
 * request() numbers each demand, runRequested() notes the highest number before a pass and
 * publishes it in ran afterwards, and waitFor() sleeps until ran reaches its ticket.
 */
#include "app/core/BindingPassQueue.h"

#include <utility>

namespace Tr {

BindingPassQueue::BindingPassQueue(std::function<void()> post_) : post(std::move(post_)) {}

uint64_t BindingPassQueue::request()
{
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (stopped)
            return 0;
        requested = true;
        ticket = ++asked;
    }
    // Runs after the lock is released, since a post that called runRequested directly would lock
    // the same non-recursive mutex again.
    if (post)
        post();
    return ticket;
}

bool BindingPassQueue::waitFor(uint64_t ticket)
{
    std::unique_lock<std::mutex> hold(mutex);
    done.wait(hold, [&] { return stopped || ran >= ticket; });
    return ran >= ticket;
}

void BindingPassQueue::runRequested(const std::function<void()>& pass)
{
    // The outer loop finds requested still set once its pass returns.
    if (inPass)
        return;
    for (;;) {
        uint64_t covers = 0;
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!requested || stopped)
                return;
            requested = false;
            // With tickets 4 and 5 asked during pass 3, the next pass covers 5 and frees both
            // waiters.
            covers = asked;
        }
        // Marks the pass as run also when it throws, so nobody waits for it.
        struct Finish {
            BindingPassQueue& queue;
            uint64_t covers;
            ~Finish()
            {
                queue.inPass = false;
                {
                    std::lock_guard<std::mutex> hold(queue.mutex);
                    queue.ran = covers;
                }
                queue.done.notify_all();
            }
        } finish{*this, covers};
        inPass = true;
        pass();
    }
}

void BindingPassQueue::stop()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopped = true;
    }
    done.notify_all();
}

bool BindingPassQueue::isStopped() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return stopped;
}

} // namespace Tr
