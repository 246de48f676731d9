#include "platform/x11/QueuedEventsWatch.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>

namespace Platform {

namespace {

using AfterRequest = int (*)(Display*);

// The client library calls the after-request function at the end of every
// request, on whichever thread made it, after it let go of the display's lock.
Display* watched = nullptr;
AfterRequest earlierAfterRequest = nullptr;
std::atomic<int> wakeDescriptor{-1};
// One write per wake-up: requests after it find the descriptor readable already.
std::atomic<bool> wakePending{false};

int noteQueuedEvents(Display* display)
{
    // The queue's length is read without a request, so this adds none.
    if (XQLength(display) > 0 && !wakePending.exchange(true)) {
        const std::uint64_t one = 1;
        const int savedErrno = errno;
        [[maybe_unused]] const ssize_t written = write(wakeDescriptor.load(), &one, sizeof one);
        errno = savedErrno;
    }
    return earlierAfterRequest != nullptr ? earlierAfterRequest(display) : 0;
}

} // namespace

int watchQueuedEvents(void* display)
{
    stopWatchingQueuedEvents();
    if (display == nullptr)
        return -1;
    const int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0)
        return -1;
    wakePending.store(false);
    wakeDescriptor.store(descriptor);
    watched = static_cast<Display*>(display);
    earlierAfterRequest = XSetAfterFunction(watched, noteQueuedEvents);
    return descriptor;
}

void takeQueuedEventsWakeups()
{
    const int descriptor = wakeDescriptor.load();
    if (descriptor < 0)
        return;
    // Read first, then cleared: a request that queues events after the clear
    // writes again, and the events of one before it are in the queue already
    // when the caller hands them on.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(descriptor, &count, sizeof count);
    wakePending.store(false);
}

void stopWatchingQueuedEvents()
{
    if (watched == nullptr)
        return;
    XSetAfterFunction(watched, earlierAfterRequest);
    watched = nullptr;
    earlierAfterRequest = nullptr;
    close(wakeDescriptor.exchange(-1));
}

} // namespace Platform
