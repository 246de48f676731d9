#include "platform/x11/XDisplayConnection.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform {

void* openDisplayPatiently(const char* displayName)
{
    constexpr int kAttempts = 10;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (Display* display = XOpenDisplay(displayName))
            return display;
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
    for (const char* protocol : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE"})
        XInternAtom(display, protocol, False);
    XSync(display, False);
    return {};
}

} // namespace Platform
