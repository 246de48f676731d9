#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

// A text editor used as a read-only, multi-line label.
class MultilineLabel : public juce::TextEditor {
public:
    MultilineLabel();
    ~MultilineLabel() override;
};

} // namespace Tr
