/*
 * Shows modal boxes, menus and a file chooser, and lets any thread ask for them. Each public
 * method packs its question into a function returning a number and gives it to onMessageThread,
 * which runs it directly on the message thread or posts it there and blocks the asker until an
 * answer, an abort or the end of the loop. install registers the shared instance and the look of
 * the boxes; uninstall takes both back.
 */
#include "app/JuceUserDialogs.h"

#include "app/AlertBoxLookAndFeel.h"
#include "platform/win/PendingAnswer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Tr {

namespace {

juce::MessageBoxIconType toolkitIcon(Platform::DialogIcon icon)
{
    switch (icon) {
    case Platform::DialogIcon::Information: return juce::MessageBoxIconType::InfoIcon;
    case Platform::DialogIcon::Warning: return juce::MessageBoxIconType::WarningIcon;
    case Platform::DialogIcon::Question: return juce::MessageBoxIconType::QuestionIcon;
    case Platform::DialogIcon::None: break;
    }
    return juce::MessageBoxIconType::NoIcon;
}

juce::String text(const std::string& s)
{
    return juce::String::fromUTF8(s.data(), static_cast<int>(s.size()));
}

// Passed to wait as its condition: once a stop message was sent, the posted question may never
// run, and the asker must not wait for it forever.
bool messageLoopRunning()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && !manager->hasStopMessageBeenSent();
}

// Runs the question on the message thread and gives its answer; negative is
// the answer when it cannot be asked there, when questions are aborted while
// waiting, or when the message loop ends first.
int onMessageThread(const std::function<int()>& question, int negative)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return negative;
    // Asked directly, because posting and waiting here would block the very thread that has to
    // answer. Exceptions from the question reach the caller on this path.
    if (manager->isThisTheMessageThread())
        return question();
    if (Platform::questionsAborted())
        return negative;

    auto pending = Platform::PendingAnswer::create();
    // Everything is captured by value: the asker may give up and return while this is still
    // queued, and references to its locals would then dangle.
    const bool posted = juce::MessageManager::callAsync([question, pending, negative] {
        if (pending->isAbandoned())
            return;  // the asker has gone: nobody would read the answer
        // An exception leaves the negative answer in place. It must not escape into the message
        // loop, and the answer has to be given even so, or the asker would go on waiting.
        int answer = negative;
        try {
            answer = question();
        } catch (...) {
        }
        pending->answer(answer);
    });
    // Nothing was queued, so no answer would ever come.
    if (!posted)
        return negative;
    return pending->wait(negative, messageLoopRunning);
}

juce::PopupMenu toolkitMenu(const std::vector<Platform::MenuItem>& items)
{
    juce::PopupMenu menu;
    for (const Platform::MenuItem& item : items) {
        // A separator's other fields are ignored. The id of an ordinary item is what the menu
        // returns when it is picked, so it must not be 0, the result for a dismissed menu.
        if (item.separator)
            menu.addSeparator();
        else
            menu.addItem(item.id, text(item.text), item.enabled, item.ticked);
    }
    return menu;
}

std::string chooseFile(const Platform::OpenFileRequest& request)
{
    // Filter and browser are used by reference and must outlive the box; show blocks until the box
    // is closed, and the box, declared last, is destroyed first.
    juce::WildcardFileFilter filter(text(request.patterns), {}, text(request.filterDescription));
    juce::File start = request.startFolder.empty() ? juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                                   : juce::File(text(request.startFolder));
    juce::FileBrowserComponent browser(juce::FileBrowserComponent::openMode |
                                           juce::FileBrowserComponent::canSelectFiles,
                                       start, &filter, nullptr);
    juce::FileChooserDialogBox box(text(request.title), text(request.instructions), browser, false,
                                   browser.findColour(juce::AlertWindow::backgroundColourId));
    // Cancelling gives an empty path, as does a typed name that is no existing file, so callers
    // see one result for both.
    if (!box.show())
        return {};
    const juce::File chosen = browser.getSelectedFile(0);
    return chosen.existsAsFile() ? chosen.getFullPathName().toStdString() : std::string();
}

JuceUserDialogs instance;

// The boxes take the default look; it lives while the boxes are installed,
// so it is made and dropped with the toolkit running.
std::unique_ptr<AlertBoxLookAndFeel> boxLook;

} // namespace

void JuceUserDialogs::install()
{
    // A second install keeps the look already made, so the toolkit's default never points to a
    // deleted one.
    if (boxLook == nullptr) {
        boxLook = std::make_unique<AlertBoxLookAndFeel>();
        juce::LookAndFeel::setDefaultLookAndFeel(boxLook.get());
    }
    Platform::setUserDialogs(&instance);
}

void JuceUserDialogs::uninstall()
{
    // Removed only if still installed, so boxes that someone else has set since then stay.
    if (&Platform::userDialogs() == &instance)
        Platform::setUserDialogs(nullptr);
    if (boxLook != nullptr) {
        // The default is reset before the object goes, or the toolkit would be left with a look
        // that no longer exists. A different default set later is not touched.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == boxLook.get())
            juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        boxLook.reset();
    }
}

void JuceUserDialogs::showMessage(Platform::DialogIcon icon, const std::string& title, const std::string& message,
                                  const std::string& buttonText)
{
    // The 0 carries no meaning; it only fits the common question type. The call still returns only
    // after the box is closed, or when it cannot be shown.
    onMessageThread(
        [=] {
            juce::AlertWindow::showMessageBox(toolkitIcon(icon), text(title), text(message), text(buttonText));
            return 0;
        },
        0);
}

bool JuceUserDialogs::askOkCancel(Platform::DialogIcon icon, const std::string& title, const std::string& message,
                                  const std::string& okText, const std::string& cancelText)
{
    // Only 1, the OK button, gives true. Cancel and a question that could not be asked both give 0
    // and so false.
    return onMessageThread(
               [=] {
                   return juce::AlertWindow::showOkCancelBox(toolkitIcon(icon), text(title), text(message),
                                                             text(okText), text(cancelText), nullptr, nullptr)
                              ? 1
                              : 0;
               },
               0) == 1;
}

int JuceUserDialogs::askYesNoCancel(Platform::DialogIcon icon, const std::string& title, const std::string& message)
{
    // The toolkit's result number is passed on unchanged; kAnswerNo stands in when the box could
    // not be asked.
    return onMessageThread(
        [=] {
            return juce::AlertWindow::showYesNoCancelBox(toolkitIcon(icon), text(title), text(message), {}, {}, {},
                                                         nullptr, nullptr);
        },
        Platform::kAnswerNo);
}

int JuceUserDialogs::showMenu(const std::vector<Platform::MenuItem>& items)
{
    // 0 is both the toolkit's result for a menu closed without a choice and the answer when it
    // cannot be shown.
    return onMessageThread([=] { return toolkitMenu(items).show(); }, 0);
}

std::string JuceUserDialogs::browseForFileToOpen(const Platform::OpenFileRequest& request)
{
    // The path comes back in a shared slot; the number only says whether there is one.
    auto chosen = std::make_shared<std::string>();
    const int picked = onMessageThread(
        [request, chosen] {
            *chosen = chooseFile(request);
            return chosen->empty() ? 0 : 1;
        },
        0);
    // The slot is read only after a 1, which is sent once the path has been written. After an
    // abort the message thread may still be writing to it; sharing the slot keeps it alive for
    // that late write.
    return picked == 1 ? *chosen : std::string();
}

} // namespace Tr
