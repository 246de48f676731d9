#pragma once

#include <string>

namespace Platform {

// Opens a connection to the X display (null: DISPLAY), trying again a few
// times: a busy X server turns new connections away now and then for a
// moment. Null when there is none to be had; otherwise the Xlib Display
// pointer, to be closed with XCloseDisplay.
void* openDisplayPatiently(const char* displayName);

// The descriptor of the display's connection when events wait in the client
// library's queue: read from the connection by an earlier request (which
// reads whatever came before its answer) but not taken yet. The connection
// does not become readable for them, so a loop that waits for that misses
// them. -1 when none wait.
int connectionWithQueuedEvents(void* display);

// Sets the window's standard size hints (WM_NORMAL_HINTS): the place and
// size the program gave it, and that size as its smallest and largest. No
// round trip: nothing is read from the display on the way.
void holdWindowSize(void* display, unsigned long window, int x, int y, int width, int height);

// Opens the X display that DISPLAY names for the program's windows. Returns
// why it cannot be used, in one line ("DISPLAY is not set", or which display
// could not be opened); empty when it can. The connection then stays open for
// the life of the process, holding the names of the window manager's
// protocols and of the window's decoration hints on the display: a toolkit
// that looks them up only where they exist would otherwise not understand a
// close request, nor tell a window manager started later which buttons a
// window has, on a display where no window manager has named them yet.
std::string openProgramDisplay();

// The name of the X display the program's windows go to (DISPLAY), empty
// when there is none.
std::string programDisplayName();

} // namespace Platform
