/*
 * Assembles a dialog from the content and size its subclass supplies, then places, shows and hides
 * it. build() is kept out of the constructor because it calls pure virtual functions that only a
 * finished subclass can answer. position() serves both build() and a later show(true).
 */
#include "app/ABaseDialog.h"

#include "app/ComponentUtils.h"

namespace Tr {

ABaseDialog::ABaseDialog(const juce::String& title, bool modal)
    : juce::DialogWindow(title, juce::Colour(0xffd3d3d3), true, true), modal_(modal)
{
    setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, false);
}

ABaseDialog::~ABaseDialog() = default;

void ABaseDialog::build()
{
    juce::Component* content = createContent();
    content->setSize(getDialogWidth(), getDialogHeight());
    // The window takes ownership and fits itself to the content, which therefore needs its size
    // beforehand.
    setContentOwned(content, true);
    position();
    finishSetup();
}

void ABaseDialog::position()
{
    setContentComponentSize(getDialogWidth(), getDialogHeight());
    juce::Component* parent = owner_ != nullptr ? owner_->getTopLevelComponent() : nullptr;
    if (parent != nullptr && parent->getWidth() > 0 && parent->getHeight() > 0) {
        const juce::Rectangle<int> area = parent->getScreenBounds();
        centreComponentOver(this, area.getX(), area.getY(), area.getRight(), area.getBottom());
    } else {
        centreWithSize(getWidth(), getHeight());
    }
}

void ABaseDialog::show(bool reposition)
{
    if (reposition)
        position();
    if (modal_ && !isCurrentlyModal(false)) {
        // The last argument keeps the dialog alive after dismissal, so the same object can be
        // shown again.
        enterModalState(true, nullptr, false);
        toFront(true);
    } else {
        setVisible(true);
        toFront(true);
    }
}

void ABaseDialog::closeButtonPressed()
{
    setVisible(false);
    exitModalState(0);
}

bool ABaseDialog::escapeKeyPressed()
{
    closeButtonPressed();
    return true;
}

} // namespace Tr
