// The toolkit's connection to the display is reached through its window
// system class, which it declares only together with the display's headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/QueuedWindowEvents.h"

#include "platform/x11/XDisplayConnection.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Tr {

QueuedWindowEvents::QueuedWindowEvents()
{
    startTimer(kLookEveryMs);
}

QueuedWindowEvents::~QueuedWindowEvents()
{
    stopTimer();
}

void QueuedWindowEvents::deliver()
{
    juce::XWindowSystem* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr)
        return;
    // The toolkit's own handler of the connection takes every queued event.
    const int connection = Platform::connectionWithQueuedEvents(windowSystem->getDisplay());
    if (connection >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}

} // namespace Tr
