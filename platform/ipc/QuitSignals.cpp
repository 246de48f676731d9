#include "platform/ipc/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The self-pipe: the handler writes a byte, the loop waits on the read end.
// Both ends are non-blocking: a full pipe already wakes the loop, and
// emptying it must not wait.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void noteQuitSignal(int)
{
    const int savedErrno = errno;
    signalled.store(true);
    const int descriptor = wakeWrite.load();
    if (descriptor >= 0) {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
    }
    errno = savedErrno;
}

void openWakePipe()
{
    if (wakeRead.load() >= 0)
        return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // the flag alone still tells; a loop without the descriptor looks at it itself
    wakeWrite.store(ends[1]);
    wakeRead.store(ends[0]);
}

} // namespace

void watchQuitSignals()
{
    openWakePipe();
    struct sigaction action {};
    action.sa_handler = noteQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool quitSignalled()
{
    return signalled.load();
}

void clearQuitSignal()
{
    signalled.store(false);
    takeQuitSignalWakeups();
}

int quitSignalDescriptor()
{
    return wakeRead.load();
}

void takeQuitSignalWakeups()
{
    const int descriptor = wakeRead.load();
    if (descriptor < 0)
        return;
    char bytes[64];
    // Each read takes bytes out of a pipe that nothing refills but signals: the loop ends.
    while (read(descriptor, bytes, sizeof bytes) > 0) {
    }
}

} // namespace Platform
