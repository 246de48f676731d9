#pragma once

// The main window: a document window with a title, a black background and
// only the minimise and close buttons, holding one content panel. It runs the
// start-up of the program on the message thread (init) and activates the
// panel 20 ms after the window is up; deleting it shuts the panel down.
//
// It keeps its own minimised state next to the toolkit's: a display without
// a window manager never honours a minimise request, and the panel's
// start-minimised and tray paths must behave the same there.

#include "foundation/TStringList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Tr {

class ZContentPanel;

class ZWindow : public juce::DocumentWindow, private juce::Timer {
public:
    static constexpr int kActivationDelayMs = 20;

    explicit ZWindow(const juce::String& title);
    ~ZWindow() override;  // shuts the panel down, then the toolkit deletes it

    // The process-wide main window: the last one constructed (null before).
    static ZWindow* getMainWindow();

    // Start-up: the master gets the arguments, the panel is made, built,
    // started, the window sized and shown (or not), the activation timer
    // started. An Exception on the way shows "Fatal Error" and quits.
    virtual void init(const TStringList& arguments);
    virtual ZContentPanel* createContentPanel() = 0;

    ZContentPanel* getContentPanel() const { return contentPanel; }

    // Minimises or restores, keeping the window's own state and telling the
    // panel once per change.
    void setWindowMinimised(bool minimise);
    bool isWindowMinimised() const { return minimised; }

    // Whether the activation has run (the first timer tick after init).
    bool isActivated() const { return activated; }
    bool isActivationPending() const { return activationPending; }

    // What quitting the program means: the toolkit application's quit by
    // default; tests put their own here.
    static void setQuitHandler(std::function<void()> handler);
    static void requestQuit();

    // The toolkit's notifications.
    void minimisationStateChanged(bool isNowMinimised) override;
    void minimiseButtonPressed() override;
    void closeButtonPressed() override;
    void paint(juce::Graphics& g) override;
    // Each move or resize keeps the window manager told of the one size.
    void moved() override;
    void resized() override;

    // Runs the first tick's work at once (tests): the activation when pending.
    void activateNow() { timerCallback(); }

    // Called after the activation has finished (start-up is complete).
    std::function<void()> onActivated;

private:
    void timerCallback() override;
    void showFatalError(const juce::String& message);

    ZContentPanel* contentPanel = nullptr;  // owned by the window as its content
    bool activationPending = false;
    bool activated = false;
    bool minimised = false;
    // The native window whose size hints were set again after its first paint.
    juce::ComponentPeer* sizeHeldAfterPaint = nullptr;

    JUCE_DECLARE_NON_COPYABLE(ZWindow)
};

} // namespace Tr
