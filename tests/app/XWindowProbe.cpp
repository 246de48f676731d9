#include "XWindowProbe.h"

#include "platform/x11/XDisplayConnection.h"
#include "platform/x11/XTopLevelWindows.h"

#include <map>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace AppTesting {

namespace {

// Windows of other programs may go at any moment: a request about one that
// is gone must not end the test (Xlib's own handler ends the process).
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

class IgnoredErrors {
public:
    explicit IgnoredErrors(Display* display) : display(display)
    {
        XSync(display, False);
        previous = XSetErrorHandler(ignoreError);
    }
    ~IgnoredErrors()
    {
        XSync(display, False);
        XSetErrorHandler(previous);
    }

private:
    Display* display;
    XErrorHandler previous;
};

} // namespace

struct XWindowProbe::Impl {
    Display* display = nullptr;
    std::map<unsigned long, std::pair<int, int>> sizes;  // last known size of each top-level window
};

XWindowProbe::XWindowProbe(const std::string& displayName) : impl(std::make_unique<Impl>())
{
    impl->display =
        static_cast<Display*>(Platform::openDisplayPatiently(displayName.empty() ? nullptr : displayName.c_str()));
    if (impl->display != nullptr) {
        XSelectInput(impl->display, DefaultRootWindow(impl->display), SubstructureNotifyMask);
        XSync(impl->display, False);
    }
}

XWindowProbe::~XWindowProbe()
{
    if (impl->display != nullptr)
        XCloseDisplay(impl->display);
}

bool XWindowProbe::isConnected() const
{
    return impl->display != nullptr;
}

std::string XWindowProbe::titleOf(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    return Platform::topLevelWindowTitle(impl->display, window);
}

std::vector<unsigned long> XWindowProbe::findShownWindows(const std::string& title)
{
    if (impl->display == nullptr)
        return {};
    const IgnoredErrors ignored(impl->display);
    return Platform::findShownTopLevelWindows(impl->display, title);
}

juce::Rectangle<int> XWindowProbe::boundsOf(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(impl->display, window, &attributes) == 0)
        return {};
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

juce::Image XWindowProbe::grab(unsigned long window)
{
    const juce::Rectangle<int> bounds = boundsOf(window);
    if (bounds.isEmpty())
        return {};
    const IgnoredErrors ignored(impl->display);
    XImage* pixels = XGetImage(impl->display, window, 0, 0, static_cast<unsigned>(bounds.getWidth()),
                               static_cast<unsigned>(bounds.getHeight()), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    for (int y = 0; y < bounds.getHeight(); ++y) {
        for (int x = 0; x < bounds.getWidth(); ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((pixel & pixels->red_mask) >> 16),
                                          static_cast<juce::uint8>((pixel & pixels->green_mask) >> 8),
                                          static_cast<juce::uint8>(pixel & pixels->blue_mask)));
        }
    }
    XDestroyImage(pixels);
    return image;
}

void XWindowProbe::requestClose(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(impl->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(impl->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(impl->display, window, False, NoEventMask, &event);
    XSync(impl->display, False);
}

XWindowProbe::SizeLimits XWindowProbe::sizeLimitsOf(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    SizeLimits limits;
    XSizeHints hints {};
    long supplied = 0;
    if (XGetWMNormalHints(impl->display, window, &hints, &supplied) == 0)
        return limits;
    if ((hints.flags & PMinSize) != 0)
        limits.smallest.setSize(hints.min_width, hints.min_height);
    if ((hints.flags & PMaxSize) != 0)
        limits.largest.setSize(hints.max_width, hints.max_height);
    return limits;
}

int XWindowProbe::countWindowsShown()
{
    if (impl->display == nullptr)
        return 0;
    XSync(impl->display, False);
    int shown = 0;
    while (XPending(impl->display) > 0) {
        XEvent event;
        XNextEvent(impl->display, &event);
        if (event.type == CreateNotify)
            impl->sizes[event.xcreatewindow.window] = {event.xcreatewindow.width, event.xcreatewindow.height};
        else if (event.type == ConfigureNotify)
            impl->sizes[event.xconfigure.window] = {event.xconfigure.width, event.xconfigure.height};
        else if (event.type == MapNotify) {
            // A toolkit's 1 x 1 helper window shows nothing to anyone.
            const auto size = impl->sizes[event.xmap.window];
            if (size.first > 1 || size.second > 1)
                ++shown;
        }
    }
    return shown;
}

} // namespace AppTesting
