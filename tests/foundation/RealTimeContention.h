#pragma once

// Runs a piece of work on a real-time (SCHED_FIFO) thread while a thread of
// normal priority keeps doing other work on the same processor, to show that
// the real-time thread is never kept waiting for long by a holder it has
// preempted (a lock whose waiter spins would stall it until the kernel's
// real-time throttling steps in, about a second).

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace ThreadTestSupport {

struct RealTimeContention {
    // Empty when it ran; otherwise why it could not (then nothing ran).
    std::string skipReason;
    std::chrono::nanoseconds longestRealTimeCall{0};
    int realTimeCalls = 0;
    long normalCalls = 0;
};

inline double millisecondsOf(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

namespace detail {

inline bool pinToProcessor(int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The first processor this process may run on.
inline int firstAllowedProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET(processor, &set))
            return processor;
    return -1;
}

} // namespace detail

// Both threads are pinned to one processor. The normal thread calls
// normalWork over and over; the real-time thread sleeps half a millisecond
// (so that the normal thread runs and is preempted at any point of its work,
// a held lock included) and then calls realTimeWork, `rounds` times, timing
// each call.
inline RealTimeContention runRealTimeContention(const std::function<void()>& normalWork,
                                                const std::function<void()>& realTimeWork, int rounds)
{
    RealTimeContention result;
    const int processor = detail::firstAllowedProcessor();
    if (processor < 0) {
        result.skipReason = "the processors this process may use cannot be read";
        return result;
    }
    std::atomic<bool> normalRunning{false};
    std::atomic<bool> stop{false};
    std::atomic<long> normalCalls{0};
    std::thread normal([&] {
        detail::pinToProcessor(processor);
        normalRunning = true;
        while (!stop.load(std::memory_order_relaxed)) {
            normalWork();
            normalCalls.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread realTime([&] {
        if (!detail::pinToProcessor(processor)) {
            result.skipReason = "this thread cannot be pinned to a processor";
            return;
        }
        sched_param parameters{};
        parameters.sched_priority = 10;
        const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
        if (refused != 0) {
            result.skipReason = std::string("needs real-time rights (SCHED_FIFO refused: ") + std::strerror(refused) + ")";
            return;
        }
        // Waits by sleeping: a real-time thread polling here would keep the
        // normal one from ever starting on this processor.
        while (!normalRunning.load())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (int round = 0; round < rounds; ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const auto before = std::chrono::steady_clock::now();
            realTimeWork();
            const auto took = std::chrono::steady_clock::now() - before;
            result.longestRealTimeCall = std::max(result.longestRealTimeCall,
                                                  std::chrono::duration_cast<std::chrono::nanoseconds>(took));
            ++result.realTimeCalls;
        }
    });
    realTime.join();
    stop = true;
    normal.join();
    result.normalCalls = normalCalls.load();
    return result;
}

} // namespace ThreadTestSupport
