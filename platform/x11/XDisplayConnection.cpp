#include "platform/x11/XDisplayConnection.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <pthread.h>

#include <X11/Xlib.h>

namespace Platform {

namespace {

// A display that turns a connection away closes it while the connection
// setup is being written: the write fails, and the SIGPIPE that comes with it
// would end the whole program instead of this one attempt. The signal is held
// back on this thread while connecting, and one that came meanwhile is taken
// off again before the thread's own mask comes back.
class SigpipeHeldBack {
public:
    SigpipeHeldBack()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pendingBefore = isPending();
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }

    ~SigpipeHeldBack()
    {
        if (!pendingBefore && isPending()) {
            const timespec noWait{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    SigpipeHeldBack(const SigpipeHeldBack&) = delete;
    SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

private:
    static bool isPending()
    {
        sigset_t pending;
        sigemptyset(&pending);
        return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    sigset_t pipeOnly;
    sigset_t previous;
    bool pendingBefore = false;
};

} // namespace

void* openDisplayPatiently(const char* displayName)
{
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        {
            const SigpipeHeldBack held;
            if (Display* display = XOpenDisplay(displayName))
                return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

} // namespace Platform
