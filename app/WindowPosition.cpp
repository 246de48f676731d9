#include "app/WindowPosition.h"

namespace Tr {

namespace {

const char* const kSection = "Current";
const char* const kLeftKey = "MainLeft";
const char* const kTopKey = "MainTop";

// One axis: the work area starts at origin and is extent long.
int placeOnAxis(int stored, int size, int origin, int extent)
{
    if (stored == kWindowPositionUnset)
        return origin + extent / 2 - size / 2;
    if (stored < origin - size / 3)
        return origin;
    if (stored > origin + extent - size / 3)
        return origin + extent - size;
    return stored;
}

// The window manager's frame around the window, as far as it is known: none
// without a window manager, and none before the window was first shown.
juce::BorderSize<int> knownFrame(const juce::Component& window)
{
    if (const juce::ComponentPeer* peer = window.getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

juce::Rectangle<int> mainWorkArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return {};
}

} // namespace

juce::Point<int> placeWindow(int storedLeft, int storedTop, int width, int height,
                             juce::Rectangle<int> workArea)
{
    return {placeOnAxis(storedLeft, width, workArea.getX(), workArea.getWidth()),
            placeOnAxis(storedTop, height, workArea.getY(), workArea.getHeight())};
}

void loadWindowPosition(juce::Component* component, const TIniFile& settings, int width, int height)
{
    if (component == nullptr)
        return;
    loadWindowPosition(component, settings, width, height, mainWorkArea());
}

void loadWindowPosition(juce::Component* component, const TIniFile& settings, int width, int height,
                        juce::Rectangle<int> workArea)
{
    if (component == nullptr)
        return;
    juce::Component* window = component->getTopLevelComponent();
    const int left = settings.readInt(kSection, kLeftKey, kWindowPositionUnset);
    const int top = settings.readInt(kSection, kTopKey, kWindowPositionUnset);
    if (width < 0)
        width = window->getWidth();
    if (height < 0)
        height = window->getHeight();
    const juce::Point<int> position = placeWindow(left, top, width, height, workArea);
    // The stored place is the frame's. The toolkit places the window inside
    // the frame it knows of, and a window manager places a new window's frame
    // where the window was asked to go.
    const juce::BorderSize<int> frame = knownFrame(*window);
    window->setBounds(position.x + frame.getLeft(), position.y + frame.getTop(), width, height);
}

void saveWindowPosition(juce::Component* component, TIniFile& settings)
{
    if (component == nullptr)
        return;
    const juce::Component* window = component->getTopLevelComponent();
    // The frame's corner: where the window comes back when started again.
    const juce::BorderSize<int> frame = knownFrame(*window);
    settings.writeInt(kSection, kLeftKey, window->getX() - frame.getLeft());
    settings.writeInt(kSection, kTopKey, window->getY() - frame.getTop());
}

} // namespace Tr
