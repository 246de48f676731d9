#pragma once

// Looking at another program's windows on the test display from outside, as
// a person (or a screen reader) would: find top-level windows by title, take
// their picture, watch for windows being shown.

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

namespace AppTesting {

class XWindowProbe {
public:
    // Connects to the display of that name (empty: DISPLAY).
    explicit XWindowProbe(const std::string& displayName = {});
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    bool isConnected() const;

    // The top-level windows with exactly this title that are mapped (shown).
    std::vector<unsigned long> findShownWindows(const std::string& title);
    std::string titleOf(unsigned long window);
    juce::Rectangle<int> boundsOf(unsigned long window);
    // The window's pixels as they are on the screen now.
    juce::Image grab(unsigned long window);

    // Windows shown (mapped) on the display since the last call (or since the
    // probe was made).
    int countWindowsShown();

    // Asks the window to close as a window manager does (the protocol's
    // WM_DELETE_WINDOW message), and waits until the server has passed it on.
    void requestClose(unsigned long window);

    // The window manager's size hints of the window (WM_NORMAL_HINTS): the
    // smallest and largest size, empty where the window gives none.
    struct SizeLimits {
        juce::Rectangle<int> smallest;
        juce::Rectangle<int> largest;
    };
    SizeLimits sizeLimitsOf(unsigned long window);

    // Where the window's own top-left corner is on the screen (inside a
    // window manager's frame too).
    juce::Point<int> screenPositionOf(unsigned long window);
    // Where the outer corner of the window manager's frame around the window
    // is on the screen; the window's own corner when it has no frame.
    juce::Point<int> frameCornerOf(unsigned long window);
    // Whether a window manager runs on the display (it names itself on the root).
    bool hasWindowManager();
    // Whether a window manager took the window into a frame of its own, and
    // told the window the frame's size.
    bool isFramed(unsigned long window);
    // What the window manager lets a person do with the window
    // (_NET_WM_ALLOWED_ACTIONS), as the atoms' names.
    std::vector<std::string> allowedActionsOf(unsigned long window);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace AppTesting
