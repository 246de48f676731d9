#pragma once

// Shows whether a lock lends its waiter's priority to its holder. Three
// threads share one processor: a holder of normal priority that is inside the
// lock, a real-time waiter (priority 10) that asks for it, and a busy
// real-time thread of lower priority (5) that starts spinning the moment the
// waiter blocks. A lock that lends priority runs the holder at 10, above the
// busy thread, so it leaves at once and the waiter gets in within
// microseconds whatever else the machine runs. A lock that does not leaves the
// holder behind the busy thread, and the waiter waits out the whole spin
// (kBusySpin): the classic priority inversion, made certain instead of left
// to the load of the machine.

#include "tests/foundation/RealTimeContention.h"
#include "tests/foundation/TestDeadlines.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace ThreadTestSupport {

// How long the busy thread spins unless the waiter got in and stops it.
constexpr std::chrono::milliseconds kBusySpin{250};

// holderWork takes the lock and, inside it, calls the function it is given,
// which returns once the waiter is about to ask for the lock. realTimeWork
// asks for the lock; it is timed, `rounds` times.
inline RealTimeContention runAgainstPreemptedHolder(
    const std::function<void(const std::function<void()>& whileHeld)>& holderWork,
    const std::function<void()>& realTimeWork, int rounds)
{
    RealTimeContention result;
    const int processor = detail::firstAllowedProcessor();
    if (processor < 0) {
        result.skipReason = "the processors this process may use cannot be read";
        return result;
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::atomic<bool> busyStop{false};
    // 1 once the busy thread is pinned and real-time, -1 when it cannot be.
    std::atomic<int> busyReady{0};
    std::atomic<long> holds{0};
    sem_t busyGo;
    sem_init(&busyGo, 0, 0);

    const std::function<void()> whileHeld = [&] {
        held.store(true);
        // Polls at normal priority: only the other two (real-time) threads
        // can take the processor from it, and they sleep while it polls. The
        // release stands until the waiter got in: a holder that leaves and
        // takes the lock again before the woken waiter runs (the kernel's
        // real-time throttling can hold it back) leaves again.
        while (!release.load() && !stop.load())
            std::this_thread::yield();
        held.store(false);
    };
    std::thread holder([&] {
        detail::pinToProcessor(processor);
        while (!stop.load()) {
            holderWork(whileHeld);
            holds.fetch_add(1);
        }
    });
    auto makeRealTime = [&](int priority) -> std::string {
        if (!detail::pinToProcessor(processor))
            return "this thread cannot be pinned to a processor";
        sched_param parameters{};
        parameters.sched_priority = priority;
        const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        if (refused != 0)
            return std::string("needs real-time rights (SCHED_FIFO refused: ") + std::strerror(refused) + ")";
        return {};
    };
    std::thread busy([&] {
        if (!makeRealTime(5).empty()) {
            busyReady.store(-1);
            return;
        }
        busyReady.store(1);
        for (;;) {
            sem_wait(&busyGo);
            if (stop.load())
                return;
            const auto until = std::chrono::steady_clock::now() + kBusySpin;
            while (!busyStop.load() && std::chrono::steady_clock::now() < until) {
            }
        }
    });
    std::thread realTime([&] {
        result.skipReason = makeRealTime(10);
        if (!result.skipReason.empty())
            return;
        // A busy thread not yet in place would let the holder run at once.
        while (busyReady.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (busyReady.load() < 0) {
            result.skipReason = "the busy thread cannot be pinned and made real-time";
            return;
        }
        for (int round = 0; round < rounds; ++round) {
            // Sleeping, not polling: the holder needs this processor to get in.
            // A holder that never gets in ends the rounds short (the caller
            // counts them).
            const auto giveUp = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
            while (!held.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (!held.load())
                break;
            busyStop.store(false);
            release.store(true);
            // Ready to run, but below this thread: it runs once this one blocks.
            sem_post(&busyGo);
            const auto before = std::chrono::steady_clock::now();
            realTimeWork();
            const auto took = std::chrono::steady_clock::now() - before;
            busyStop.store(true);
            release.store(false);
            result.longestRealTimeCall = std::max(result.longestRealTimeCall,
                                                  std::chrono::duration_cast<std::chrono::nanoseconds>(took));
            ++result.realTimeCalls;
            // Lets the busy thread see its stop before the next round.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    realTime.join();
    stop.store(true);
    sem_post(&busyGo);
    busy.join();
    holder.join();
    sem_destroy(&busyGo);
    result.normalCalls = holds.load();
    return result;
}

} // namespace ThreadTestSupport
