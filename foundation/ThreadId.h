#pragma once

#include <cstdint>

namespace Tr {

// The calling thread's system-wide identifier: the same number that system
// tools show for the thread, unique among the threads running now.
uint32_t getCurrentThreadId() noexcept;

} // namespace Tr
