#include "platform/x11/XTopLevelWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            topLevelWindowTitle(display, children[i]) == title)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace Platform
