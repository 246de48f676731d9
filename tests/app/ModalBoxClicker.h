#pragma once

// Answers the toolkit's modal alert box from inside its modal loop: a timer
// looks for the box, remembers what it showed and clicks the named button.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace VnxTest {

class ModalBoxClicker : private juce::Timer {
public:
    explicit ModalBoxClicker(juce::String buttonToClick,
                             std::function<void(juce::AlertWindow&)> inspect = nullptr)
        : button_(std::move(buttonToClick)), inspect_(std::move(inspect))
    {
        startTimer(10);
    }
    ~ModalBoxClicker() override { stopTimer(); }

    bool clicked() const { return clicked_; }
    const juce::String& title() const { return title_; }
    int buttonCount() const { return buttonCount_; }

private:
    void timerCallback() override
    {
        auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        if (box == nullptr || !box->isShowing())
            return;
        stopTimer();
        title_ = box->getName();
        buttonCount_ = box->getNumButtons();
        if (inspect_)
            inspect_(*box);
        box->triggerButtonClick(button_);
        clicked_ = true;
    }

    juce::String button_;
    std::function<void(juce::AlertWindow&)> inspect_;
    bool clicked_ = false;
    juce::String title_;
    int buttonCount_ = 0;
};

} // namespace VnxTest
