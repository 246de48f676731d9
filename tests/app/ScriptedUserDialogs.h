#pragma once

// A Platform::UserDialogs that records each box and answers from a script, for
// tests; installed for the lifetime of the object.

#include "platform/UserDialogs.h"

#include <deque>
#include <string>
#include <vector>

namespace VnxTest {

struct ShownBox {
    std::string kind;  // "message", "okcancel" or "yesnocancel"
    Platform::DialogIcon icon;
    std::string title;
    std::string text;
};

class ScriptedUserDialogs : public Platform::UserDialogs {
public:
    ScriptedUserDialogs() { Platform::setUserDialogs(this); }
    ~ScriptedUserDialogs() override { Platform::setUserDialogs(nullptr); }

    void showMessage(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string&) override
    {
        shown.push_back({"message", icon, title, text});
    }

    bool askOkCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text,
                     const std::string&, const std::string&) override
    {
        shown.push_back({"okcancel", icon, title, text});
        return nextAnswer(0) == 1;
    }

    int askYesNoCancel(Platform::DialogIcon icon, const std::string& title, const std::string& text) override
    {
        shown.push_back({"yesnocancel", icon, title, text});
        return nextAnswer(Platform::kAnswerCancel);
    }

    std::deque<int> answers;
    std::vector<ShownBox> shown;

private:
    int nextAnswer(int fallback)
    {
        if (answers.empty())
            return fallback;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace VnxTest
