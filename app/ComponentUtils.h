#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

// Puts the component, keeping its size, at the centre of the rectangle
// (left, top)-(right, bottom), with x and y not below 0.
void centreComponentOver(juce::Component* component, int left, int top, int right, int bottom);

// Multiplies the alpha of the combo box's background, text and outline colours.
void dimComboBox(juce::ComboBox* comboBox, float factor);

// Message thread only: repaints the component at once (its window performs the
// pending repaints now) and then waits 1 ms. False off the message thread or
// without a component.
bool repaintNow(juce::Component* component);

} // namespace Tr
