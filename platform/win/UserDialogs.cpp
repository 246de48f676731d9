/*
 * Routes every dialog request to one installed implementation, or to a console fallback that
 * prints the text and gives the negative answer. Callers fetch the target through userDialogs()
 * each time, and an atomic pointer set by setUserDialogs() decides which object they get.
 */
#include "platform/win/UserDialogs.h"

#include <atomic>
#include <cstdio>

namespace Platform {

namespace {

const char* iconWord(DialogIcon icon)
{
    switch (icon) {
    case DialogIcon::Information: return "info";
    case DialogIcon::Warning: return "warning";
    case DialogIcon::Question: return "question";
    case DialogIcon::None: break;
    }
    return "message";
}

// The fallback returns right after printing, so code running without a window gets its answer
// without waiting.
class ConsoleDialogs : public UserDialogs {
public:
    void showMessage(DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string&) override
    {
        report(icon, title, text);
    }

    bool askOkCancel(DialogIcon icon, const std::string& title, const std::string& text, const std::string&,
                     const std::string&) override
    {
        report(icon, title, text);
        return false;
    }

    int askYesNoCancel(DialogIcon icon, const std::string& title, const std::string& text) override
    {
        report(icon, title, text);
        return kAnswerCancel;
    }

    std::string browseForFileToOpen(const OpenFileRequest& request) override
    {
        report(DialogIcon::Question, request.title, request.instructions);
        return {};
    }

private:
    static void report(DialogIcon icon, const std::string& title, const std::string& text)
    {
        std::fprintf(stderr, "[%s] %s: %s\n", iconWord(icon), title.c_str(), text.c_str());
    }
};

ConsoleDialogs consoleDialogs;
std::atomic<UserDialogs*> installed{nullptr};

} // namespace

// Not pure virtual, so an implementation without menus, such as the console one, reports 0 for
// nothing chosen.
int UserDialogs::showMenu(const std::vector<MenuItem>&)
{
    return 0;
}

std::string UserDialogs::browseForFileToOpen(const OpenFileRequest&)
{
    return {};
}

UserDialogs& userDialogs()
{
    // The acquire load pairs with the release store in setUserDialogs, so a thread that sees the
    // pointer also sees the fully built object behind it.
    UserDialogs* dialogs = installed.load(std::memory_order_acquire);
    return dialogs != nullptr ? *dialogs : consoleDialogs;
}

void setUserDialogs(UserDialogs* dialogs)
{
    installed.store(dialogs, std::memory_order_release);
}

bool userDialogsInstalled()
{
    return installed.load(std::memory_order_acquire) != nullptr;
}

} // namespace Platform
