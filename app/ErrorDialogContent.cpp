/*
 * Lays out the log editor above a Close button and passes a click on to the owning dialog, which
 * must outlive this component.
 */
#include "app/ErrorDialogContent.h"

#include "app/ErrorDialog.h"

namespace Tr {

ErrorDialogContent::ErrorDialogContent(ErrorDialog& owner) : owner_(owner), closeButton_("Close")
{
    textEditor_.setMultiLine(true, true);
    textEditor_.setReadOnly(true);
    textEditor_.setScrollbarsShown(true);
    addAndMakeVisible(textEditor_);
    closeButton_.addListener(this);
    addAndMakeVisible(closeButton_);
}

ErrorDialogContent::~ErrorDialogContent()
{
    closeButton_.removeListener(this);
}

void ErrorDialogContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(kBackgroundArgb));
}

void ErrorDialogContent::resized()
{
    // In a 600 x 400 area the editor measures 580 x 350 and ends at y = 360; the button starts 5
    // below it, at 365.
    textEditor_.setBounds(10, 10, getWidth() - 20, getHeight() - 50);
    closeButton_.setBounds(getWidth() - 70, getHeight() - 35, 60, 30);
}

void ErrorDialogContent::buttonClicked(juce::Button* button)
{
    if (button == &closeButton_)
        owner_.closeButtonPressed();
}

} // namespace Tr
