#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Tr {

// Passes that any thread asks for and one thread (the message thread) runs,
// one at a time. Requests that come while a pass runs are covered by one
// more pass after it; a thread may wait until the pass covering its request
// has run. A pass that runs the message loop itself (a modal question) does
// not run the next one inside it: that one follows when it has returned.
//
// stop() ends every wait at once and refuses later requests, so a waiting
// thread can be joined while the running thread no longer takes passes.
class BindingPassQueue {
public:
    // post is called (outside the lock) after each accepted request, to have
    // the running thread call runRequested.
    explicit BindingPassQueue(std::function<void()> post);

    BindingPassQueue(const BindingPassQueue&) = delete;
    BindingPassQueue& operator=(const BindingPassQueue&) = delete;

    // Any thread: a pass is wanted. The ticket to wait for; 0 once stopped.
    uint64_t request();
    // Any thread: waits until a pass that covers the ticket has run (true),
    // or until stop (false).
    bool waitFor(uint64_t ticket);
    // The running thread: runs pass as long as requests are waiting, unless
    // called from inside a pass, which then runs them when it is done.
    // Exceptions of the pass reach the caller (the pass counts as run).
    void runRequested(const std::function<void()>& pass);
    // Any thread: ends the waits; requests are refused from now on.
    void stop();

    bool isStopped() const;
    // The running thread: a pass is on its stack.
    bool isRunningPass() const { return inPass; }

private:
    std::function<void()> post;
    mutable std::mutex mutex;
    std::condition_variable done;
    bool requested = false;
    bool stopped = false;
    uint64_t asked = 0;
    uint64_t ran = 0;
    bool inPass = false; // the running thread only
};

} // namespace Tr
