#pragma once

#include <cstdint>

namespace Tr {

// Handle of a hidden message window. Opaque: it is only compared and passed
// back to the message-window functions; null stands for "no window".
struct MessageWindowHandleTag;
using WindowHandle = MessageWindowHandleTag*;

using WindowMessage = unsigned int;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// The wake-up message posted to a new message window (wParam and lParam 2246).
constexpr WindowMessage kWakeUpMessage = 2246;

// Receives the messages of a hidden message window, always on the thread
// that created the window.
class TWndMessageListener {
public:
    virtual ~TWndMessageListener() = default;

    // The wake-up message has arrived: the creating thread now runs its
    // message loop.
    virtual void wakeUp(WindowHandle window) { (void)window; }

    // Any other message. Leaving handled false passes the message on to the
    // default handling.
    virtual void handleMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam,
                               bool& handled) = 0;
};

} // namespace Tr
