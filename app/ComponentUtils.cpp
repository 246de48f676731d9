/*
 * Small helpers that place, dim and redraw components; given a null component, each returns
 * without doing anything.
 */
#include "app/ComponentUtils.h"

#include <algorithm>

namespace Tr {

void centreComponentOver(juce::Component* component, int left, int top, int right, int bottom)
{
    if (component == nullptr)
        return;
    const int width = component->getWidth();
    const int height = component->getHeight();
    // A component wider than the rectangle would start left of it: 100 to 500 with width 700 gives
    // 100 + (-300) / 2 = -50, which is raised to 0.
    const int x = std::max(0, left + (right - left - width) / 2);
    const int y = std::max(0, top + (bottom - top - height) / 2);
    component->setBounds(x, y, width, height);
}

void dimComboBox(juce::ComboBox* comboBox, float factor)
{
    if (comboBox == nullptr)
        return;
    // The factor applies to the colours in force now, so calls add up: 0.5 twice leaves a quarter
    // of the alpha.
    for (int id : {juce::ComboBox::backgroundColourId, juce::ComboBox::textColourId,
                   juce::ComboBox::outlineColourId})
        comboBox->setColour(id, comboBox->findColour(id).withMultipliedAlpha(factor));
}

bool repaintNow(juce::Component* component)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (component == nullptr || manager == nullptr || !manager->isThisTheMessageThread())
        return false;
    component->repaint();
    if (auto* peer = component->getPeer())
        peer->performAnyPendingRepaintsNow();
    juce::Thread::sleep(1);
    return true;
}

} // namespace Tr
