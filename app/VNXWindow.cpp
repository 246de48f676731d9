/*
 * Supplies the main window: a black background, and a new VNXPanel each time content is requested.
 */
#include "app/VNXWindow.h"

#include "app/VNXPanel.h"

namespace Tr {

VNXWindow::VNXWindow(const juce::String& title) : ZWindow(title)
{
    setBackgroundColour(juce::Colours::black);
}

VNXWindow::~VNXWindow() = default;

ZContentPanel* VNXWindow::createContentPanel()
{
    return new VNXPanel();
}

} // namespace Tr
