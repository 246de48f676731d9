#pragma once

#include <string>

namespace Platform {

// Opens a connection to the X display (null: DISPLAY), trying again a few
// times: a busy X server turns new connections away now and then for a
// moment. Null when there is none to be had; otherwise the Xlib Display
// pointer, to be closed with XCloseDisplay.
void* openDisplayPatiently(const char* displayName);

// Why the X display that DISPLAY names cannot be used, in one line ("DISPLAY
// is not set", or which display could not be opened); empty when it can.
std::string displayProblem();

} // namespace Platform
