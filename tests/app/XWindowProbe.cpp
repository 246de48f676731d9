/*
 * Looks at and acts on the windows of other programs through its own X connection, so that tests
 * see what the X server and a window manager see. Queries run under a guard that swallows X
 * errors, because a window may vanish between two requests; a failed one then yields an empty or
 * default result. Separately, the constructor subscribes to window events on the root, and these
 * wait in the connection's queue until the count of shown windows drains them. Except for that
 * count and the search by title, the queries need an open connection, so isConnected has to be
 * asked first.
 */
#include "XWindowProbe.h"

#include "platform/x11/XDisplayConnection.h"
#include "platform/x11/XTopLevelWindows.h"

#include <map>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace AppTesting {

namespace {

// Windows of other programs may go at any moment: a request about one that
// is gone must not end the test (Xlib's own handler ends the process).
int ignoreError(Display*, XErrorEvent*)
{
    // Xlib ignores this value. The failed call itself returns zero or null to its caller, which is
    // what the methods below test for.
    return 0;
}

// Swallows X errors for the lifetime of an object. Xlib's handler belongs to the whole process,
// not to one display, so guards must end in reverse order of their start, as nested scopes do.
class IgnoredErrors {
public:
    explicit IgnoredErrors(Display* display) : display(display)
    {
        // Errors arrive later than the requests that caused them. Waiting here lets those of
        // earlier requests reach the handler they belong to.
        XSync(display, False);
        previous = XSetErrorHandler(ignoreError);
    }
    ~IgnoredErrors()
    {
        // Errors of the guarded requests must come in before the old handler is back, or it would
        // receive them and could end the process.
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
    // A failed connection is not reported here: the display stays null and isConnected tells.
    impl->display =
        static_cast<Display*>(Platform::openDisplayPatiently(displayName.empty() ? nullptr : displayName.c_str()));
    if (impl->display != nullptr) {
        // The root reports creation, moves, resizing and mapping of its direct children, whichever
        // program owns them. The sync makes sure the server has the subscription before the
        // constructor returns, so no window shown afterwards is missed.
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

// The position is relative to the parent, which under a window manager may be the frame;
// screenPositionOf gives the place on the screen. A window that is gone gives an empty rectangle.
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
    // The window may have closed or shrunk since its bounds were read, and the server also refuses
    // one that is not viewable. The guard turns this into a null result and so a null image.
    XImage* pixels = XGetImage(impl->display, window, 0, 0, static_cast<unsigned>(bounds.getWidth()),
                               static_cast<unsigned>(bounds.getHeight()), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image(juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), false);
    for (int y = 0; y < bounds.getHeight(); ++y) {
        for (int x = 0; x < bounds.getWidth(); ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: pixel
            // 0x336699 gives 0x33, 0x66 and 0x99.
            image.setPixelAt(x, y,
                             juce::Colour(static_cast<juce::uint8>((pixel & pixels->red_mask) >> 16),
                                          static_cast<juce::uint8>((pixel & pixels->green_mask) >> 8),
                                          static_cast<juce::uint8>(pixel & pixels->blue_mask)));
        }
    }
    XDestroyImage(pixels);
    return image;
}

juce::Point<int> XWindowProbe::screenPositionOf(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translates the window's own corner (0, 0) into root coordinates, which works at any depth of
    // frames. If the request fails, x and y remain 0.
    XTranslateCoordinates(impl->display, window, DefaultRootWindow(impl->display), 0, 0, &x, &y, &child);
    return {x, y};
}

namespace {

// The 32-bit items of a property, or none.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type)
{
    std::vector<unsigned long> items;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads at most 64 items. A missing property has format 0, and one of another type comes with
    // a count of 0, so both end as an empty list.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands out items of format 32 as longs, even where a long has 64 bits; reading them
        // as 32-bit integers would split the values.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

} // namespace

bool XWindowProbe::hasWindowManager()
{
    const IgnoredErrors ignored(impl->display);
    // The root names the manager's check window, which names itself while the
    // manager runs (the root's property may outlive it).
    const std::vector<unsigned long> named =
        cardinals(impl->display, DefaultRootWindow(impl->display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    // If the manager has gone, its check window gives an empty list, which differs from the one
    // item read from the root.
    return named.size() == 1 && cardinals(impl->display, named.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == named;
}

juce::Point<int> XWindowProbe::frameCornerOf(unsigned long window)
{
    const juce::Point<int> corner = screenPositionOf(window);
    const IgnoredErrors ignored(impl->display);
    // left, right, top, bottom
    const std::vector<unsigned long> extents = cardinals(impl->display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (extents.size() != 4)
        return corner;
    // With the window at (305, 225) and extents 5, 5, 25, 5 the frame's corner is (300, 200).
    // Without extents the window's own corner stands for it.
    return corner - juce::Point<int>(static_cast<int>(extents[0]), static_cast<int>(extents[2]));
}

bool XWindowProbe::isFramed(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(impl->display, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree(children);
    // Both signs are needed: a new parent alone does not mean that the extents which frameCornerOf
    // subtracts are published yet.
    return parent != root && cardinals(impl->display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
}

// Empty until a window manager has set the property, so a caller has to wait for a result that is
// not empty.
std::vector<std::string> XWindowProbe::allowedActionsOf(unsigned long window)
{
    const IgnoredErrors ignored(impl->display);
    std::vector<std::string> names;
    for (unsigned long atom : cardinals(impl->display, window, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM)) {
        char* name = XGetAtomName(impl->display, atom);
        if (name != nullptr) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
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
    // With no event mask the message goes to the client that created the window, which can then
    // shut down in its normal way. Nothing here waits for the window to close.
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
    // A hint counts only if its flag is set; otherwise that limit keeps the default of SizeLimits.
    if ((hints.flags & PMinSize) != 0)
        limits.smallest.setSize(hints.min_width, hints.min_height);
    if ((hints.flags & PMaxSize) != 0)
        limits.largest.setSize(hints.max_width, hints.max_height);
    return limits;
}

// Counts the windows mapped since the previous call, as each call empties the event queue. A
// window hidden and shown again counts again.
int XWindowProbe::countWindowsShown()
{
    if (impl->display == nullptr)
        return 0;
    // Fetches what the server has sent so far; False keeps the queued events instead of discarding
    // them.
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
            // One side above 1 is enough: 1 x 20 counts, 1 x 1 does not.
            if (size.first > 1 || size.second > 1)
                ++shown;
        }
    }
    return shown;
}

} // namespace AppTesting
