#include "foundation/ZLock.h"

#include <system_error>

namespace Tr {

ZLock::ZLock()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    // Where the system has no priority inheritance the lock stays a plain
    // recursive one.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&mutex, &attributes) != 0) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        const int result = pthread_mutex_init(&mutex, &attributes);
        if (result != 0) {
            pthread_mutexattr_destroy(&attributes);
            throw std::system_error(result, std::generic_category(), "ZLock");
        }
    }
    pthread_mutexattr_destroy(&attributes);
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
