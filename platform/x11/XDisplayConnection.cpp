#include "platform/x11/XDisplayConnection.h"

#include <chrono>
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

} // namespace Platform
