/*
 * Claims the default screen's tray selection with a tiny, never mapped window; the destructor
 * destroys the window and closes the connection, which releases the selection.
 */
#include "platform/testing/FakeSystemTray.h"

#include "platform/x11/XDisplayConnection.h"

#include <string>

#include <X11/Xlib.h>

namespace Platform {

FakeSystemTray::FakeSystemTray(const char* displayName)
{
    Display* x = static_cast<Display*>(openDisplayPatiently(displayName));
    display = x;
    // Without a display, owning stays false and the destructor has nothing to release.
    if (x == nullptr)
        return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom selection = XInternAtom(x, name.c_str(), False);
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x, selection, window, CurrentTime);
    XSync(x, False);
    // The owner is read back because XSetSelectionOwner does not tell whether the claim took
    // effect.
    owning = XGetSelectionOwner(x, selection) == window;
}

FakeSystemTray::~FakeSystemTray()
{
    if (display == nullptr)
        return;
    Display* x = static_cast<Display*>(display);
    XDestroyWindow(x, window);
    XCloseDisplay(x);
}

} // namespace Platform
