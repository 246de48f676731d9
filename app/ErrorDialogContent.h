#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

class ErrorDialog;

// The error dialog's inside: the read-only log and its "Close" button on a green
// background.
class ErrorDialogContent : public juce::Component, public juce::Button::Listener {
public:
    explicit ErrorDialogContent(ErrorDialog& owner);
    ~ErrorDialogContent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    juce::TextEditor& getTextEditor() { return textEditor_; }
    juce::TextButton& getCloseButton() { return closeButton_; }

    static constexpr juce::uint32 kBackgroundArgb = 0xff93bc3c;  // RGB 147, 188, 60

private:
    ErrorDialog& owner_;
    juce::TextEditor textEditor_;
    juce::TextButton closeButton_;

    JUCE_DECLARE_NON_COPYABLE(ErrorDialogContent)
};

} // namespace Tr
