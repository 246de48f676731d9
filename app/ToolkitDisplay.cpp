// The toolkit's connection to the display is reached through its window
// system class, which it declares only together with the display's headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "app/ToolkitDisplay.h"

#include "platform/x11/QueuedEventsWatch.h"
#include "platform/x11/XDisplayConnection.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace Tr {

namespace {

void* toolkitDisplay()
{
    juce::XWindowSystem* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

} // namespace

QueuedWindowEvents::QueuedWindowEvents()
{
    // The toolkit connects to the display when first asked: before the first
    // window, that is now.
    juce::XWindowSystem::getInstance();
    const int descriptor = Platform::watchQueuedEvents(toolkitDisplay());
    watch = std::make_unique<DescriptorWatch>(descriptor, [] {
        Platform::takeQueuedEventsWakeups();
        deliver();
    });
}

QueuedWindowEvents::~QueuedWindowEvents()
{
    watch.reset();
    Platform::stopWatchingQueuedEvents();
}

void QueuedWindowEvents::deliver()
{
    // The toolkit's own handler of the connection takes every queued event.
    const int connection = Platform::connectionWithQueuedEvents(toolkitDisplay());
    if (connection >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}

void holdWindowSize(juce::Component& window)
{
    juce::ComponentPeer* peer = window.getPeer();
    if (peer == nullptr)
        return;
    const juce::Rectangle<int> bounds = peer->getBounds();
    Platform::holdWindowSize(toolkitDisplay(), reinterpret_cast<unsigned long>(peer->getNativeHandle()),
                             bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
}

} // namespace Tr
