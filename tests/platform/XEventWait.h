#pragma once

// Waits for an X event that the test wants among the events of its own
// windows, passing over the others; false when none came in time. Include
// it after the test framework, whose names Xlib's macros (None, Bool) clash with.

#include "tests/foundation/TestDeadlines.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace VnxTest {

template <typename Wanted>
bool waitForXEvent(Display* display, Wanted wanted, XEvent& event,
                   std::chrono::milliseconds limit = TestDeadlines::kEventDeadline)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (wanted(event))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace VnxTest
