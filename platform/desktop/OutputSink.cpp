#include "platform/desktop/OutputSink.h"

#include "platform/desktop/HeadlessOutputSink.h"
#include "platform/desktop/X11OutputSink.h"

#include <atomic>

namespace Platform {

namespace {

std::atomic<OutputSink*> currentSink{nullptr};

// The desktop's own sink lives until the process ends: threads may still type
// while static objects are destroyed, so it is never deleted.
OutputSink& desktopSink()
{
    static OutputSink* const sink = []() -> OutputSink* {
        if (OutputSink* x11 = X11OutputSink::open(nullptr).release())
            return x11;
        return new HeadlessOutputSink();
    }();
    return *sink;
}

} // namespace

OutputSink& outputSink()
{
    OutputSink* sink = currentSink.load(std::memory_order_acquire);
    return sink != nullptr ? *sink : desktopSink();
}

OutputSink* setOutputSink(OutputSink* sink)
{
    return currentSink.exchange(sink, std::memory_order_acq_rel);
}

void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo)
{
    outputSink().keybdEvent(virtualKey, scanCode, flags, extraInfo);
}

void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo)
{
    outputSink().mouseEvent(flags, dx, dy, data, extraInfo);
}

bool systemParametersInfo(uint32_t action, uint32_t& value)
{
    return outputSink().systemParametersInfo(action, value);
}

int32_t getSystemMetrics(int32_t index)
{
    return outputSink().getSystemMetrics(index);
}

intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                      const char* directory, int32_t show)
{
    return outputSink().shellExecute(owner, operation, file, parameters, directory, show);
}

WindowHandle getForegroundWindow()
{
    return outputSink().getForegroundWindow();
}

} // namespace Platform
