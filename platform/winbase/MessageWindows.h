#pragma once

// Hidden message windows as the rest of the system uses them: the calls in
// the system's own terms (texts, the wake-up message) over the windows of
// MessageWindow.h.

#include "foundation/TString.h"
#include "foundation/TWndMessageListener.h"
#include "platform/winbase/MessageWindow.h"

#include <cstdlib>
#include <string>

namespace Tr {

// Posts the wake-up message (2246, wParam and lParam 2246); false for a
// null or destroyed window.
inline bool postWakeMessage(WindowHandle window)
{
    return window != nullptr &&
           Platform::postMessage(window, kWakeUpMessage, kWakeUpMessage, static_cast<LParam>(kWakeUpMessage));
}

// Creates a hidden window owned by the calling thread. With postWakeUp the
// wake-up message is posted to it at once, so the listener's wakeUp runs on
// this thread as soon as it pumps its messages.
inline WindowHandle createMessageWindow(const TString& title, TWndMessageListener* listener,
                                        bool postWakeUp = false)
{
    WindowHandle window = Platform::createMessageWindow(std::string(title.c_str()), listener);
    if (window != nullptr && postWakeUp)
        postWakeMessage(window);
    return window;
}

// Forgets the listener and destroys the window; null is ignored.
inline void destroyMessageWindow(WindowHandle window)
{
    Platform::destroyMessageWindow(window);
}

// Runs the window's procedure for one message at once on the calling thread.
inline LResult messageWindowProc(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam)
{
    return Platform::messageWindowProc(window, message, wParam, lParam);
}

// A hidden window titled "VNX.7" followed by a random number, with the
// wake-up message already posted.
inline WindowHandle createHiddenWindow(TWndMessageListener* listener)
{
    return createMessageWindow(TString("VNX.7") + TString::fromInt(std::rand()), listener, true);
}

} // namespace Tr
