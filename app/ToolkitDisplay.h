#pragma once

// What the program does on the GUI toolkit's own connection to the display,
// where the toolkit leaves something undone. Requests go on that connection
// so that they reach the display in order with the toolkit's own. Message
// thread only.

#include "app/DescriptorWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Tr {

// Window-system events that a request to the display has already read from
// the connection wait in the client library's queue, where the toolkit's
// message loop does not look: it takes events only when the connection
// becomes readable. A close request read that way would wait for the next
// event to arrive, however long that takes. While this object lives, the
// loop also sleeps on a descriptor that each such request makes readable,
// and the waiting events go to the toolkit as soon as it wakes.
class QueuedWindowEvents {
public:
    QueuedWindowEvents();  // starts watching
    ~QueuedWindowEvents();
    QueuedWindowEvents(const QueuedWindowEvents&) = delete;
    QueuedWindowEvents& operator=(const QueuedWindowEvents&) = delete;

    // Hands whatever waits in the queue to the toolkit now.
    static void deliver();

private:
    std::unique_ptr<DescriptorWatch> watch;
};

// Tells window managers that the window has exactly its present size. The
// toolkit says a window is not resizable only in the hints some window
// managers read, and each time it moves or sizes the window (and once more
// when it first paints a new native window) it replaces the standard size
// hints by ones without the smallest and largest size.
void holdWindowSize(juce::Component& window);

} // namespace Tr
