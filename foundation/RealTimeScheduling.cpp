#include "foundation/RealTimeScheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace Tr {

bool requestRealTimeScheduling(int preferredPriority)
{
    int priority = std::max(1, std::min(preferredPriority, sched_get_priority_max(SCHED_FIFO)));
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= 1)
        priority = std::min(priority, static_cast<int>(limit.rlim_cur));
    // With a limit of 0 only a privileged process gets through; the call
    // tells which.
    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

} // namespace Tr
