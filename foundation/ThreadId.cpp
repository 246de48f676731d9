/*
 * Takes the thread's number from gettid and returns it as unsigned.
 */
#include "foundation/ThreadId.h"

#include <unistd.h>

namespace Tr {

uint32_t getCurrentThreadId() noexcept
{
    return static_cast<uint32_t>(gettid());
}

} // namespace Tr
