#include "platform/x11/XTopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace Platform {

namespace {

// A text property of 8-bit characters, whatever its type (STRING or UTF8_STRING).
bool textProperty(Display* display, Window window, Atom property, std::string& text)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       type != None && format == 8 && data != nullptr;
    if (found)
        text.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return found;
}

// The children of the window that are shown (mapped, and their parents
// too), in stacking order from the bottom.
std::vector<Window> shownChildren(Display* display, Window window)
{
    std::vector<Window> shown;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            shown.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}

} // namespace

std::string topLevelWindowTitle(void* displayHandle, unsigned long window)
{
    auto* display = static_cast<Display*>(displayHandle);
    std::string title;
    if (!textProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), title) || title.empty())
        textProperty(display, window, XA_WM_NAME, title);
    return title;
}

std::vector<unsigned long> findShownTopLevelWindows(void* displayHandle, const std::string& title)
{
    auto* display = static_cast<Display*>(displayHandle);
    std::vector<unsigned long> found;
    for (Window shown : shownChildren(display, DefaultRootWindow(display))) {
        if (topLevelWindowTitle(display, shown) == title) {
            found.push_back(shown);
            continue;
        }
        // A window manager puts each program's window inside a frame of its
        // own: the frame is the root's child, the window one or two below it.
        for (Window inner : shownChildren(display, shown)) {
            if (topLevelWindowTitle(display, inner) == title)
                found.push_back(inner);
            else
                for (Window innermost : shownChildren(display, inner))
                    if (topLevelWindowTitle(display, innermost) == title)
                        found.push_back(innermost);
        }
    }
    return found;
}

} // namespace Platform
