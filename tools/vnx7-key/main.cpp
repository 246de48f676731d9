// vnx7-key: answers a question box of the X display with a key, as a person
// at the keyboard would; it answers the program's questions on a display
// nobody looks at (the run command's private one).
//
//   vnx7-key <window title> <key> [--timeout MS]
//
// The key is an X key name: Return, Escape, space, a, F1, ... In the
// program's question boxes Return chooses the first button ("Yes", "OK")
// and Escape the last ("No", "Cancel"). The window gets the keyboard focus
// first. A box that has just appeared may not take keys yet, so the key is
// pressed again while the same window stays. Exit status: 0 pressed and the
// window went, 1 no such window, or it did not go, in time; 2 a wrong
// command line, a key the display does not have, or no display.
//
// The display is the one DISPLAY names; without it, the run command's private
// display, which the run command notes in the user's private runtime folder
// while it runs (vnx7-display). Either way a display that cannot be opened is
// named.

#include "platform/ipc/PrivateRuntimeFolder.h"
#include "platform/x11/XDisplayConnection.h"
#include "platform/x11/XTopLevelWindows.h"
#include "tools/WindowToolCommandLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr std::chrono::milliseconds kPoll{100};
// How long a pressed window may take to go before the key is pressed again.
constexpr std::chrono::milliseconds kRepress{1000};

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0; // the window may go at any moment
}

int usage()
{
    std::fprintf(stderr, "usage: vnx7-key <window title> <key> [--timeout MS]\n"
                         "  key: an X key name such as Return (a question's first button) or Escape (its last)\n");
    return 2;
}

bool isShown(Display* display, const std::string& title, unsigned long window)
{
    const std::vector<unsigned long> shown = Platform::findShownTopLevelWindows(display, title);
    return std::find(shown.begin(), shown.end(), window) != shown.end();
}

void press(Display* display, unsigned long window, KeyCode key)
{
    // The key goes where the focus is: the window takes it first.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
}

int answer(Display* display, const std::string& title, KeyCode key, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    unsigned long window = 0;
    while (window == 0) {
        const std::vector<unsigned long> shown = Platform::findShownTopLevelWindows(display, title);
        if (!shown.empty()) {
            window = shown.back();
        } else if (Clock::now() >= deadline) {
            std::fprintf(stderr, "vnx7-key: no window titled \"%s\" on the X display '%s' in %ld ms\n", title.c_str(),
                         DisplayString(display), static_cast<long>(timeout.count()));
            return 1;
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
    for (;;) {
        press(display, window, key);
        const auto repress = Clock::now() + kRepress;
        while (Clock::now() < repress) {
            if (!isShown(display, title, window))
                return 0;
            std::this_thread::sleep_for(kPoll);
        }
        if (Clock::now() >= deadline) {
            std::fprintf(stderr, "vnx7-key: the window titled \"%s\" was still there after %ld ms\n", title.c_str(),
                         static_cast<long>(timeout.count()));
            return 1;
        }
    }
}

// The display to use and where its name came from; an empty name with the
// reason in `from` when there is none.
struct ChosenDisplay {
    std::string name;
    std::string from;
};

ChosenDisplay chooseDisplay()
{
    const char* named = std::getenv("DISPLAY");
    if (named != nullptr && *named != '\0')
        return {named, "DISPLAY"};
    std::string why;
    const std::string folder = Platform::privateRuntimeFolder(&why);
    if (folder.empty())
        return {"", "DISPLAY is not set, and no run command's private display can be looked for: " + why};
    const std::string noted = folder + "/vnx7-display";
    std::ifstream file(noted);
    std::string name;
    if (!std::getline(file, name) || name.empty())
        return {"", "DISPLAY is not set, and no run command runs on a private display (" + noted + " is missing)"};
    return {name, "the run command's private display, noted in " + noted};
}

} // namespace

int main(int argc, char** argv)
{
    Tools::WindowToolCommandLine commandLine;
    if (!commandLine.read(argc, argv))
        return usage();
    const std::string& title = commandLine.title;
    const std::string& keyName = commandLine.argument;
    const long timeoutMillis = commandLine.timeoutMillis;
    const KeySym symbol = XStringToKeysym(keyName.c_str());
    if (symbol == NoSymbol) {
        std::fprintf(stderr, "vnx7-key: '%s' is no X key name (Return, Escape, space, a, F1, ...)\n", keyName.c_str());
        return 2;
    }
    const ChosenDisplay chosen = chooseDisplay();
    if (chosen.name.empty()) {
        std::fprintf(stderr, "vnx7-key: no X display to press a key on: %s\n", chosen.from.c_str());
        return 2;
    }
    auto* display = static_cast<Display*>(Platform::openDisplayPatiently(chosen.name.c_str()));
    if (display == nullptr) {
        std::fprintf(stderr, "vnx7-key: cannot open the X display '%s' (%s)\n", chosen.name.c_str(),
                     chosen.from.c_str());
        return 2;
    }
    int status = 2;
    const KeyCode key = XKeysymToKeycode(display, symbol);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (key == 0) {
        std::fprintf(stderr, "vnx7-key: the display's keyboard has no key '%s'\n", keyName.c_str());
    } else if (XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == 0) {
        std::fprintf(stderr, "vnx7-key: the display cannot take key presses (no XTest extension)\n");
    } else {
        XSetErrorHandler(ignoreErrors);
        status = answer(display, title, key, std::chrono::milliseconds(timeoutMillis));
    }
    XCloseDisplay(display);
    return status;
}
