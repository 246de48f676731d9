#pragma once

// The GUI toolkit's modal boxes, popup menus and file dialogs behind
// Platform::UserDialogs. They are always shown on the message thread; a call
// from another thread posts the question there and waits for the answer, or
// for Platform::abortQuestions(), which answers it negatively ("No").

#include "platform/win/UserDialogs.h"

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
    int showMenu(const std::vector<Platform::MenuItem>& items) override;
    std::string browseForFileToOpen(const Platform::OpenFileRequest& request) override;
};

} // namespace Tr
