#pragma once

// Window-system events that a request to the display has already read from
// the connection wait in the client library's queue, where the toolkit's
// message loop does not look: it takes events only when the connection
// becomes readable. A close request read that way would wait for the next
// event to arrive, however long that takes. This timer hands such events to
// the toolkit as soon as it sees them. Message thread only.

#include <juce_events/juce_events.h>

namespace Tr {

class QueuedWindowEvents : private juce::Timer {
public:
    static constexpr int kLookEveryMs = 20;

    QueuedWindowEvents();  // starts looking
    ~QueuedWindowEvents() override;

    // Hands whatever waits in the queue to the toolkit now.
    static void deliver();

private:
    void timerCallback() override { deliver(); }
};

} // namespace Tr
