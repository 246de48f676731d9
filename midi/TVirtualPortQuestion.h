#pragma once

#include "foundation/TString.h"

namespace Tr {

// How the virtual-port set-up asks the user: an OK/Cancel box. The windowed
// program installs one that shows the GUI toolkit's box; tests install one
// that answers from a script. Without one every question counts as cancelled.
class TVirtualPortQuestion {
public:
    enum Kind : int { Info = 0, Warning = 1, Error = 2 };

    virtual ~TVirtualPortQuestion() = default;
    // True when OK was chosen; Cancel and closing the box give false. The
    // title is "Info", "Warning" or "Error" followed by " - VNX.7 Mivano".
    virtual bool askOkCancel(Kind kind, const TString& title, const TString& text) = 0;
};

// Installs the implementation used from now on (not owned); null removes it.
void setVirtualPortQuestion(TVirtualPortQuestion* question);
TVirtualPortQuestion* getVirtualPortQuestion();

// Shows the box: 0 when OK was chosen, 1 when cancelled (also without an
// installed implementation).
int showPortMessage(TVirtualPortQuestion::Kind kind, const TString& text);

} // namespace Tr
