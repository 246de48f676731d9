#pragma once

// Base of the program's dialog windows: light grey, only a close button, closed
// by Escape, placed on the desktop when made. A subclass supplies the content and
// its size; build() puts the dialog together without showing it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

class ABaseDialog : public juce::DialogWindow {
public:
    ABaseDialog(const juce::String& title, bool modal);
    ~ABaseDialog() override;

    // Makes the content, sizes and positions the dialog, then finishSetup().
    void build();

    // Positions the dialog first when asked; a modal dialog that is not yet modal
    // enters the modal state, otherwise the dialog is made visible; either way it
    // comes to the front.
    virtual void show(bool reposition);

    // Hides the dialog and ends its modal state with the result 0.
    void closeButtonPressed() override;

    bool isModalDialog() const { return modal_; }

    // The dialog is centred over this component's top-level window when set.
    void setOwner(juce::Component* owner) { owner_ = owner; }
    juce::Component* getOwner() const { return owner_; }

protected:
    virtual juce::Component* createContent() = 0;
    virtual void finishSetup() = 0;
    virtual int getDialogWidth() = 0;
    virtual int getDialogHeight() = 0;

    // Escape closes exactly like the close button.
    bool escapeKeyPressed() override;

    void position();

private:
    bool modal_;
    juce::Component::SafePointer<juce::Component> owner_;

    JUCE_DECLARE_NON_COPYABLE(ABaseDialog)
};

} // namespace Tr
