#include "app/JuceUserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>
#include <future>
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

// Runs the box on the message thread and gives its result; fallback when there is
// no running message loop to show it.
int onMessageThread(const std::function<int()>& box, int fallback)
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return fallback;
    if (manager->isThisTheMessageThread())
        return box();

    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    const bool posted = juce::MessageManager::callAsync([box, answer] {
        try {
            answer->set_value(box());
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
    if (!posted)
        return fallback;
    // A message loop that ends before it shows the box would leave us waiting
    // forever: look at it now and then.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        auto* current = juce::MessageManager::getInstanceWithoutCreating();
        if (current == nullptr || current->hasStopMessageBeenSent())
            return fallback;
    }
    return result.get();
}

JuceUserDialogs instance;

} // namespace

void JuceUserDialogs::install()
{
    Platform::setUserDialogs(&instance);
}

void JuceUserDialogs::uninstall()
{
    if (&Platform::userDialogs() == &instance)
        Platform::setUserDialogs(nullptr);
}

void JuceUserDialogs::showMessage(Platform::DialogIcon icon, const std::string& title, const std::string& message,
                                  const std::string& buttonText)
{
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
    return onMessageThread(
        [=] {
            return juce::AlertWindow::showYesNoCancelBox(toolkitIcon(icon), text(title), text(message), {}, {}, {},
                                                         nullptr, nullptr);
        },
        Platform::kAnswerCancel);
}

} // namespace Tr
