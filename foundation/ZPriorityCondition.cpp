#include "foundation/ZPriorityCondition.h"

#include <system_error>

namespace Tr {

ZPriorityCondition::ZPriorityCondition()
{
    const int result = pthread_cond_init(&condition, nullptr);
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

} // namespace Tr
