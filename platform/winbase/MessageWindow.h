#pragma once

#include "foundation/TWndMessageListener.h"

#include <cstddef>
#include <string>

// Hidden message windows: named mailboxes that receive numbered messages on
// the thread that created them. Any thread may post; only the owning thread
// receives, when it pumps its messages (dispatchPending or runFor). Each
// thread has one first-in first-out queue for all of its windows.
namespace Platform {

using Tr::LParam;
using Tr::LResult;
using Tr::WindowHandle;
using Tr::WindowMessage;
using Tr::WParam;

// Most messages one thread's queue holds; posting to a full queue fails.
constexpr std::size_t kMaxQueuedMessages = 10000;

// Creates a window owned by the calling thread. The listener (may be null)
// gets its messages; it must stay alive until the window is destroyed.
WindowHandle createMessageWindow(const std::string& title, Tr::TWndMessageListener* listener);

// Destroys the window and drops its pending messages; after it returns the
// listener is never called again for this window. Null or unknown windows are
// ignored. From another thread it waits for a call in progress to end.
void destroyMessageWindow(WindowHandle window);

// Queues a message for the window's owning thread. False for a null or
// destroyed window or a full queue. Callable from any thread.
bool postMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam);

// Sends the message and waits for the window's procedure to run it. On the
// owning thread the procedure runs at once; from another thread the message
// is queued with the posted ones and the caller waits until the owning thread
// has delivered it (it must pump its messages) or the window is destroyed.
// Returns the procedure's result; 0 for a null, unknown or destroyed window.
LResult sendMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam);

// Posts the message to every window of every thread; returns how many
// windows it was queued for.
int broadcastMessage(WindowMessage message, WParam wParam, LParam lParam);

// Broadcasts what the system tells every top-level window when a device comes
// (arrived) or goes: message 0x219 with 0x8000 or 0x8004. Returns how many
// windows it was queued for.
int broadcastDeviceChange(bool arrived);

// Runs the window's procedure at once on the calling thread (what delivery
// of a queued message does): the wake-up message (2246 with lParam 2246)
// goes to the listener's wakeUp; any other message to handleMessage, and
// when that leaves it unhandled (or there is no listener) to
// defaultWindowProc. Returns 0 for an unknown window.
LResult messageWindowProc(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam);

// The default handling of a message nobody handled: nothing, result 0.
LResult defaultWindowProc(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam);

// Delivers the messages queued for the calling thread's windows, oldest
// first; messages posted while doing so wait for the next call. Returns the
// number delivered.
std::size_t dispatchPending();

// Pumps the calling thread's messages for the given time, waking as soon as
// one arrives. Returns the number delivered.
std::size_t runFor(int milliseconds);

// True when messages wait for the calling thread.
bool hasPendingMessages();

bool isWindow(WindowHandle window);
std::string getWindowTitle(WindowHandle window);
// The first live window with this title, or null.
WindowHandle findWindow(const std::string& title);

// Called (on the posting thread, after the message is queued) whenever a
// message is posted, so a program's own message loop can schedule a
// dispatchPending on the owning thread. Null switches it off.
using MessagePostedCallback = void (*)(void* context);
void setMessagePostedCallback(MessagePostedCallback callback, void* context);

} // namespace Platform
