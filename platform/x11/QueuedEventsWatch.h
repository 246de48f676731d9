#pragma once

// Events that a request to the display read from the connection wait in the
// client library's queue, and the connection does not become readable for
// them (see connectionWithQueuedEvents). A loop that sleeps until one of its
// descriptors is readable would leave them there until something else woke
// it. This watch gives it a descriptor that becomes readable as soon as a
// request leaves events in the queue, so it can sleep instead of looking on
// a timer.

namespace Platform {

// Watches the display (an Xlib Display pointer) from now on; one display at a
// time, a second call replaces the first. The descriptor is readable from the
// first request after which events wait in the queue until
// takeQueuedEventsWakeups; -1 when none can be made. Not to be read or closed
// by the caller.
int watchQueuedEvents(void* display);
// Empties the descriptor, so a loop that waits on it sleeps again.
void takeQueuedEventsWakeups();
// Ends the watch and closes the descriptor; the display's earlier
// after-request function comes back.
void stopWatchingQueuedEvents();

} // namespace Platform
