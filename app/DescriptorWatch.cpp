/*
 * Ties a callback in the toolkit's Linux event loop to this object's lifetime: the constructor
 * registers it, the destructor removes it.
 */
#include "app/DescriptorWatch.h"

#include <juce_events/juce_events.h>

namespace Tr {

DescriptorWatch::DescriptorWatch(int watched, std::function<void()> whenReadable) : descriptor(watched)
{
    if (descriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback(descriptor, [function = std::move(whenReadable)](int) { function(); });
}

DescriptorWatch::~DescriptorWatch()
{
    if (descriptor >= 0)
        juce::LinuxEventLoop::unregisterFdCallback(descriptor);
}

} // namespace Tr
