#pragma once

// JACK's client library (JACK 2) ends the threads it runs for a client with
// an asynchronous cancel when the client is closed or given up: the cancel
// may strike at any instruction of a callback running on them. Struck inside
// a destructor or another function that may not throw, it ends the process;
// struck between a lock and its release, it leaves the lock held. A callback
// runs with cancellation held off; a cancel sent meanwhile acts once the
// callback has released all it holds, as its last step.

#include <pthread.h>

#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Platform {

// Gives cancellation back as it was; a cancel that waited ends the thread
// in here, unwinding the callers' frames without a return.
inline void giveJackCancelBack(int before)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address checker clears its marks of those frames only on a
    // return: it is told now, or the thread's end trips over them.
    __asan_handle_no_return();
#endif
    pthread_setcancelstate(before, nullptr);
}

template <typename Callback>
auto withJackCancelHeldOff(Callback callback) -> decltype(callback())
{
    int before = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &before);
    if constexpr (std::is_void_v<decltype(callback())>) {
        callback();
        giveJackCancelBack(before);
    } else {
        const auto result = callback();
        giveJackCancelBack(before);
        return result;
    }
}

} // namespace Platform
