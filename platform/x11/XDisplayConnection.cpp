#include "platform/x11/XDisplayConnection.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <pthread.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

int connectionWithQueuedEvents(void* display)
{
    Display* connection = static_cast<Display*>(display);
    if (connection == nullptr || XEventsQueued(connection, QueuedAlready) == 0)
        return -1;
    return ConnectionNumber(connection);
}

void holdWindowSize(void* display, unsigned long window, int x, int y, int width, int height)
{
    Display* connection = static_cast<Display*>(display);
    if (connection == nullptr || window == 0 || width <= 0 || height <= 0)
        return;
    XSizeHints hints {};
    hints.flags = USPosition | USSize | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(connection, window, &hints);
    XFlush(connection);
}

std::string openProgramDisplay()
{
    const char* name = std::getenv("DISPLAY");
    // Xlib would fall back to a display of its own choosing; the user is told instead.
    if (name == nullptr || *name == '\0')
        return "no X display: DISPLAY is not set";
    // Kept open: a display server that loses its last client forgets the names.
    static Display* const display = static_cast<Display*>(openDisplayPatiently(name));
    if (display == nullptr)
        return std::string("cannot open the X display '") + name + "'";
    // The window's decorations and functions (no maximise button on a window
    // of fixed size) are told only under a name that exists: a window manager
    // started after the program would otherwise find none.
    for (const char* protocol : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "_MOTIF_WM_HINTS"})
        XInternAtom(display, protocol, False);
    XSync(display, False);
    return {};
}

std::string programDisplayName()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? std::string(name) : std::string();
}

} // namespace Platform
