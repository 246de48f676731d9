/*
 * Puts threads to sleep and wakes them through a pthread condition variable. Both waits pass the
 * caller's locked mutex to pthreads, which releases it during the sleep and retakes it before
 * returning, so guarded data may have changed meanwhile. A time-out comes back as false, other
 * errors as exceptions.
 */
#include "foundation/ZPriorityCondition.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace Tr {

ZPriorityCondition::ZPriorityCondition()
{
    // Timed waits count on the steady clock, as std::chrono::steady_clock
    // does: a change of the wall clock neither ends them early nor late.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    const int result = pthread_cond_init(&condition, &attributes);
    // The condition no longer needs the attributes once initialised; freeing them before the check
    // covers the throwing path too.
    pthread_condattr_destroy(&attributes);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "ZPriorityCondition");
}

ZPriorityCondition::~ZPriorityCondition()
{
    pthread_cond_destroy(&condition);
}

void ZPriorityCondition::notify_one() noexcept
{
    pthread_cond_signal(&condition);
}

void ZPriorityCondition::notify_all() noexcept
{
    pthread_cond_broadcast(&condition);
}

void ZPriorityCondition::wait(std::unique_lock<ZPriorityMutex>& lock)
{
    const int result = pthread_cond_wait(&condition, lock.mutex()->native_handle());
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "ZPriorityCondition");
}

bool ZPriorityCondition::wait_until(std::unique_lock<ZPriorityMutex>& lock,
                                    std::chrono::steady_clock::time_point deadline)
{
    // Splits the deadline into whole seconds and the remainder: 2500000000 ns becomes tv_sec 2 and
    // tv_nsec 500000000.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    timespec until{};
    until.tv_sec = static_cast<time_t>(sinceEpoch.count() / 1000000000);
    until.tv_nsec = static_cast<long>(sinceEpoch.count() % 1000000000);
    const int result = pthread_cond_timedwait(&condition, lock.mutex()->native_handle(), &until);
    if (result == ETIMEDOUT)
        return false;
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "ZPriorityCondition");
    // True means only that the wait ended before a time-out was reported; a spurious wake gives it
    // too.
    return true;
}

} // namespace Tr
