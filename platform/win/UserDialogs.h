#pragma once

// The one road by which the program asks the user something or tells the user
// something in a box, a menu or a file dialog that waits until it is closed.
// The windowed program installs an implementation that shows the GUI
// toolkit's; tests install one that answers from a script. Without an
// installed implementation the text goes to the standard error stream and
// every question is answered with its negative answer (a menu with nothing
// chosen, a file dialog cancelled), so code without a window never blocks.
//
// Asked from another thread than the message thread, an implementation posts
// the question there and waits (see PendingAnswer.h); abortQuestions() ends
// such waits with the negative answer, so a worker that is being stopped is
// never held up by a box nobody answers.

#include <string>
#include <vector>

namespace Platform {

enum class DialogIcon { None, Information, Warning, Question };

// Answers of a yes/no/cancel question.
enum : int { kAnswerCancel = 0, kAnswerYes = 1, kAnswerNo = 2 };

// One line of a popup menu: an item (id above 0) or a separator.
struct MenuItem {
    int id = 0;
    std::string text;
    bool ticked = false;
    bool enabled = true;
    bool separator = false;

    static MenuItem item(int itemId, std::string itemText, bool isTicked = false)
    {
        MenuItem line;
        line.id = itemId;
        line.text = std::move(itemText);
        line.ticked = isTicked;
        return line;
    }
    static MenuItem separatorLine()
    {
        MenuItem line;
        line.separator = true;
        return line;
    }
};

// What an open-file dialog shows: title, a line of instructions, the filter's
// description and its patterns (separated by ';' or ','), the starting folder.
struct OpenFileRequest {
    std::string title;
    std::string instructions;
    std::string filterDescription;
    std::string patterns;
    std::string startFolder;
};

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

    // A popup menu at the mouse pointer: the id of the chosen item, 0 when the
    // menu was dismissed. The default chooses nothing.
    virtual int showMenu(const std::vector<MenuItem>& items);

    // A modal dialog for choosing one existing file: its full path, or an empty
    // text when cancelled. The default cancels.
    virtual std::string browseForFileToOpen(const OpenFileRequest& request);
};

// The installed implementation, or the console fallback; never null. Callable from
// any thread.
UserDialogs& userDialogs();

// Installs the implementation used from now on (not owned; it must outlive its use).
// Null restores the console fallback.
void setUserDialogs(UserDialogs* dialogs);
// Whether an implementation is installed (else the console fallback answers).
bool userDialogsInstalled();

// Ends every wait for an answer from the message thread with the negative
// answer, and makes later questions from other threads get it at once, until
// allowQuestions(). Callable from any thread.
void abortQuestions();
void allowQuestions();
bool questionsAborted();
// How many threads wait for an answer from the message thread right now.
int questionsWaiting();

} // namespace Platform
