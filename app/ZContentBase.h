#pragma once

// The base of the main window's content: a background image, window
// dragging by any part of the panel, deferred repaints and button updates,
// and the life-cycle operations that the window calls in this order:
// buildGui, updateButtonStates, start, setupVisibility, (20 ms later)
// setActive and updateButtonStates, and at the end shutdown.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Tr {

class ZContentBase : public juce::Component, public juce::AsyncUpdater {
public:
    static constexpr int kNoDrag = -50000;

    ZContentBase();
    ~ZContentBase() override;

    // Loads "background.png", whose size becomes the panel's; listens to the
    // main window's own mouse events too.
    virtual void buildGui();
    // False ends the program at once; the base always goes on. The master
    // holds the arguments by now.
    virtual bool start();
    // Sets the active flag (for good), whatever the argument.
    virtual void setActive(bool enable);
    virtual bool canClose() { return true; }
    virtual void shutdown() {}
    virtual void updateButtonStates() {}
    // Minimises the main window when the panel starts minimised; true: show
    // the window.
    virtual bool setupVisibility();
    // The main window's minimised state changed.
    virtual void minimisationChanged(bool isMinimised) { (void)isMinimised; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;

    // On the message thread: the button update, then the repaint, each when asked for.
    void handleAsyncUpdate() override;
    // Any thread: ask for them.
    void requestButtonUpdate();
    void requestRepaint();

    int getPanelWidth() const { return width; }
    int getPanelHeight() const { return height; }
    bool isActive() const { return active; }
    bool isStartMinimised() const { return startMinimised; }
    const juce::Image& getBackground() const { return background; }

protected:
    void setPanelHeight(int newHeight) { height = newHeight; }
    void setStartMinimised(bool minimised) { startMinimised = minimised; }
    void moveWindowBy(juce::Point<int> screenOffset);

    juce::Image background;
    int width = 365;
    int height = 255;
    std::atomic<bool> repaintPending{false};
    std::atomic<bool> buttonUpdatePending{false};
    bool active = false;
    int dragStartX = kNoDrag;
    int dragStartY = kNoDrag;
    bool startMinimised = false;

private:
    juce::Component::SafePointer<juce::Component> listenedWindow;

    JUCE_DECLARE_NON_COPYABLE(ZContentBase)
};

} // namespace Tr
