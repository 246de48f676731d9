/*
 * Turns the steady clock into a 32-bit millisecond count measured from one base, the moment
 * clockBase first runs in the process. Reading the count and finding the start of a millisecond
 * use the same base, so their millisecond boundaries agree.
 */
#include "foundation/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Tr {

namespace {

std::atomic<uint32_t> testOffset{0};

std::chrono::steady_clock::time_point clockBase()
{
    // Initialised once, thread-safely, on the first use in the process.
    static const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
    return base;
}

} // namespace

uint32_t getElapsedMillis()
{
    // Taken before the clock is read, so the first call cannot get a negative difference.
    const auto base = clockBase();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base);
    // The sum wraps at 32 bits: 5 ms elapsed with an offset of 4294967295 gives 4.
    return static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count())) + testOffset.load(std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point elapsedMillisStart(std::chrono::steady_clock::time_point time)
{
    const auto base = clockBase();
    if (time <= base)
        return base;
    // Rounds down: base + 7.9 ms becomes base + 7 ms.
    return base + std::chrono::duration_cast<std::chrono::milliseconds>(time - base);
}

void sleepMillis(int milliseconds)
{
    if (milliseconds <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void setElapsedMillisOffset(uint32_t offset)
{
    testOffset.store(offset, std::memory_order_relaxed);
}

} // namespace Tr
