/*
 * Initialises pthread mutexes that lend priority and wraps one as a lock for the standard guards.
 * The initialiser takes the mutex type from its caller, so recursive and plain locks share it.
 */
#include "foundation/ZPriorityMutex.h"

#include <system_error>

namespace Tr {

void initPriorityInheritingMutex(pthread_mutex_t& mutex, int type, const char* owner)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, type);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    // Any failure, whatever its code, leads to a second try with the same type but no priority
    // lending; only that try's error is thrown.
    if (pthread_mutex_init(&mutex, &attributes) != 0) {
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        const int result = pthread_mutex_init(&mutex, &attributes);
        if (result != 0) {
            // The throw skips the destroy at the end, so the attributes are freed here.
            pthread_mutexattr_destroy(&attributes);
            throw std::system_error(result, std::generic_category(), owner);
        }
    }
    pthread_mutexattr_destroy(&attributes);
}

ZPriorityMutex::ZPriorityMutex()
{
    initPriorityInheritingMutex(mutex, PTHREAD_MUTEX_DEFAULT, "ZPriorityMutex");
}

ZPriorityMutex::~ZPriorityMutex()
{
    pthread_mutex_destroy(&mutex);
}

void ZPriorityMutex::lock()
{
    const int result = pthread_mutex_lock(&mutex);
    if (result != 0)
        throw std::system_error(result, std::generic_category(), "ZPriorityMutex");
}

bool ZPriorityMutex::try_lock() noexcept
{
    // Busy and failed attempts both read as false.
    return pthread_mutex_trylock(&mutex) == 0;
}

void ZPriorityMutex::unlock() noexcept
{
    pthread_mutex_unlock(&mutex);
}

} // namespace Tr
