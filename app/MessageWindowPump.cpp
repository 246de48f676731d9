#include "app/MessageWindowPump.h"

#include "platform/winbase/MessageWindow.h"

#include <juce_events/juce_events.h>

#include <atomic>

namespace Tr {

namespace {

std::atomic<bool> installed{false};
// One pass waits in the toolkit's queue at most: a burst of posts costs one pass.
std::atomic<bool> passScheduled{false};

void deliverPass()
{
    passScheduled.store(false);
    if (installed.load())
        Platform::dispatchPending();
}

void schedulePass(void*)
{
    if (!installed.load() || passScheduled.exchange(true))
        return;
    if (!juce::MessageManager::callAsync(deliverPass))
        passScheduled.store(false);
}

} // namespace

void MessageWindowPump::install()
{
    installed.store(true);
    Platform::setMessagePostedCallback(schedulePass, nullptr);
    schedulePass(nullptr);
}

void MessageWindowPump::uninstall()
{
    installed.store(false);
    Platform::setMessagePostedCallback(nullptr, nullptr);
}

bool MessageWindowPump::isInstalled()
{
    return installed.load();
}

} // namespace Tr
