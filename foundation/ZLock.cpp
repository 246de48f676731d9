/*
 * Wraps a recursive pthread mutex, set up to lend priority by the shared initialiser; enter turns
 * an error into an exception, while leave discards it.
 */
#include "foundation/ZLock.h"

#include "foundation/ZPriorityMutex.h"

#include <system_error>

namespace Tr {

ZLock::ZLock()
{
    initPriorityInheritingMutex(mutex, PTHREAD_MUTEX_RECURSIVE, "ZLock");
}

ZLock::~ZLock()
{
    pthread_mutex_destroy(&mutex);
}

void ZLock::enter()
{
    const int result = pthread_mutex_lock(&mutex);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "ZLock");
}

void ZLock::leave() noexcept
{
    pthread_mutex_unlock(&mutex);
}

} // namespace Tr
