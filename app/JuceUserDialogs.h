#pragma once

// The GUI toolkit's modal boxes behind Platform::UserDialogs. A box is always
// shown on the message thread; a call from another thread posts the box there
// and waits for the answer.

#include "platform/UserDialogs.h"

namespace Tr {

class JuceUserDialogs : public Platform::UserDialogs {
public:
    // The one instance, installed as the program's boxes (call once the toolkit
    // has been initialised); uninstall restores the console fallback.
    static void install();
    static void uninstall();

    void showMessage(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string& buttonText) override;
    bool askOkCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string& okText, const std::string& cancelText) override;
    int askYesNoCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text) override;
};

} // namespace Tr
