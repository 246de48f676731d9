#pragma once

#include "app/ZWindow.h"

namespace Tr {

// The program's main window, holding the main panel.
class VNXWindow : public ZWindow {
public:
    explicit VNXWindow(const juce::String& title);
    ~VNXWindow() override;

    ZContentPanel* createContentPanel() override;
};

} // namespace Tr
