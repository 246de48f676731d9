#pragma once

#include <chrono>
#include <cstdint>

namespace Tr {

// Milliseconds since the first call, process-wide and monotonic. The value is
// 32 bits wide and wraps after about 49.7 days, so callers compare times by
// unsigned difference only.
uint32_t getElapsedMillis();

// When the millisecond of getElapsedMillis that `time` falls in began. Work
// scheduled a fixed fraction of a millisecond after such starts reads the
// same getElapsedMillis value however late it wakes within that millisecond.
std::chrono::steady_clock::time_point elapsedMillisStart(std::chrono::steady_clock::time_point time);

// Suspends the calling thread. Zero or less only yields the processor.
void sleepMillis(int milliseconds);

// Test hook: shifts every later result of getElapsedMillis by this amount, so
// tests can run the clock across the 32-bit wrap. 0 in normal operation.
void setElapsedMillisOffset(uint32_t offset);

} // namespace Tr
