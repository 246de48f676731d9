#pragma once

// A Platform::UserDialogs that records each box, menu and file dialog and
// answers from a script, for tests; installed for the lifetime of the object.
// Boxes and menus take their answers from `answers`, file dialogs from `files`.

#include "platform/win/UserDialogs.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace VnxTest {

struct ShownBox {
    std::string kind;  // "message", "okcancel", "yesnocancel", "menu" or "file"
    Platform::DialogIcon icon;
    std::string title;
    std::string text;
    std::vector<Platform::MenuItem> menu;  // the items of a menu
};

class ScriptedUserDialogs : public Platform::UserDialogs {
public:
    ScriptedUserDialogs() { Platform::setUserDialogs(this); }
    ~ScriptedUserDialogs() override { Platform::setUserDialogs(nullptr); }

    void showMessage(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string&) override
    {
        record({"message", icon, title, text, {}});
    }

    bool askOkCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string&, const std::string&) override
    {
        record({"okcancel", icon, title, text, {}});
        return nextAnswer(0) == 1;
    }

    int askYesNoCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text) override
    {
        record({"yesnocancel", icon, title, text, {}});
        return nextAnswer(Platform::kAnswerCancel);
    }

    int showMenu(const std::vector<Platform::MenuItem>& items) override
    {
        record({"menu", Platform::DialogIcon::None, {}, {}, items});
        return nextAnswer(0);
    }

    std::string browseForFileToOpen(const Platform::OpenFileRequest& request) override
    {
        record({"file", Platform::DialogIcon::Question, request.title, request.instructions, {}});
        lastFileRequest = request;
        std::lock_guard<std::mutex> hold(lock);
        if (files.empty())
            return {};
        std::string file = files.front();
        files.pop_front();
        return file;
    }

    std::vector<ShownBox> shownBoxes()
    {
        std::lock_guard<std::mutex> hold(lock);
        return shown;
    }

    std::deque<int> answers;
    std::deque<std::string> files;
    std::vector<ShownBox> shown;
    Platform::OpenFileRequest lastFileRequest;
    // Called with each box as it is shown (before it is answered), e.g. to act
    // while a box is open.
    std::function<void(const ShownBox&)> onShow;

private:
    void record(const ShownBox& box)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            shown.push_back(box);
        }
        if (onShow)
            onShow(box);
    }

    int nextAnswer(int fallback)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (answers.empty())
            return fallback;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::mutex lock;
};

} // namespace VnxTest
