#pragma once

// The virtual-port set-up's OK/Cancel questions, shown as the program's boxes.

#include "midi/TVirtualPortQuestion.h"

namespace Tr {

class VirtualPortBoxes : public TVirtualPortQuestion {
public:
    // The one instance, installed for the set-up's questions.
    static void install();
    static void uninstall();

    bool askOkCancel(Kind kind, const TString& title, const TString& text) override;
};

} // namespace Tr
