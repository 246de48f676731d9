#pragma once

#include "engine/ActivityBits.h"

namespace Tr {

// Receives the activity bits of each translated event and each action the
// dispatcher ran; called on the translating thread. The source is the engine
// or the dispatcher.
class TShowEventsListener {
public:
    virtual void showEvents(void* source, ActivityBits bits) = 0;

protected:
    ~TShowEventsListener() = default;
};

} // namespace Tr
