#include "platform/x11/XDisplayConnection.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>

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

std::string displayProblem()
{
    const char* name = std::getenv("DISPLAY");
    // Xlib would fall back to a display of its own choosing; the user is told instead.
    if (name == nullptr || *name == '\0')
        return "no X display: DISPLAY is not set";
    Display* display = static_cast<Display*>(openDisplayPatiently(name));
    if (display == nullptr)
        return std::string("cannot open the X display '") + name + "'";
    XCloseDisplay(display);
    return {};
}

} // namespace Platform
