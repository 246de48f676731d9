#pragma once

// The top-level windows of an X display as a person sees them: by their
// title, shown or not. The command-line tools beside the program and the
// tests that look at its windows from outside find them this way.

#include <string>
#include <vector>

namespace Platform {

// The title as desktops read it: _NET_WM_NAME, else WM_NAME (8-bit text of
// either type); empty when the window has none or is gone.
std::string topLevelWindowTitle(void* display, unsigned long window);

// The top-level windows with exactly this title that are shown (mapped and
// viewable), in stacking order from the bottom; under a window manager, the
// programs' windows inside its frames.
std::vector<unsigned long> findShownTopLevelWindows(void* display, const std::string& title);

} // namespace Platform
