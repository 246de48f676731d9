#pragma once

// The one road by which the program asks the user something or tells the user
// something in a box that waits until it is closed. The windowed program
// installs an implementation that shows the GUI toolkit's boxes; tests install
// one that answers from a script. Without an installed implementation the text
// goes to the standard error stream and every question is answered with its
// negative answer, so code without a window never blocks.

#include <string>

namespace Platform {

enum class DialogIcon { None, Information, Warning, Question };

// Answers of a yes/no/cancel question.
enum : int { kAnswerCancel = 0, kAnswerYes = 1, kAnswerNo = 2 };

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A box with one button; an empty button text means the toolkit's own ("OK").
    virtual void showMessage(DialogIcon icon, const std::string& title, const std::string& text,
                             const std::string& buttonText) = 0;

    // An OK/Cancel box; empty button texts mean the toolkit's own. True only when
    // the first (OK) button was chosen; closing the box counts as cancel.
    virtual bool askOkCancel(DialogIcon icon, const std::string& title, const std::string& text,
                             const std::string& okText, const std::string& cancelText) = 0;

    // A box with the toolkit's yes, no and cancel buttons: kAnswerYes, kAnswerNo or
    // kAnswerCancel (also when the box is closed).
    virtual int askYesNoCancel(DialogIcon icon, const std::string& title, const std::string& text) = 0;
};

// The installed implementation, or the console fallback; never null. Callable from
// any thread.
UserDialogs& userDialogs();

// Installs the implementation used from now on (not owned; it must outlive its use).
// Null restores the console fallback.
void setUserDialogs(UserDialogs* dialogs);

} // namespace Platform
