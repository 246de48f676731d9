#pragma once

#include "app/Runnable.h"

#include <juce_events/juce_events.h>

namespace Tr {

// Calls target->run(first, second) once on the message thread and then deletes
// itself. Create it with new, from any thread; the target must outlive the call.
class JuceUtilsInternalUpdater : public juce::AsyncUpdater {
public:
    JuceUtilsInternalUpdater(Runnable* target, int32_t first, int32_t second);
    ~JuceUtilsInternalUpdater() override;

    void handleAsyncUpdate() override;

private:
    Runnable* target_;
    int32_t first_;
    int32_t second_;
};

} // namespace Tr
