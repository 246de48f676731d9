#pragma once

// The toolkit's own look, except that a box's icon is drawn whole in the
// column left of its text: the stock drawing puts it partly outside the box,
// where the corner cuts it off, and under the title.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

class AlertBoxLookAndFeel : public juce::LookAndFeel_V4 {
public:
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& textLayout) override;
};

} // namespace Tr
