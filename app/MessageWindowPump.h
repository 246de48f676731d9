#pragma once

// Delivers the messages of the hidden message windows that the message thread
// owns (the device-change notifier, the notification-area icon) from the GUI
// toolkit's message loop: every post schedules one delivery pass there.

namespace Tr {

class MessageWindowPump {
public:
    // Starts delivering (the toolkit must be initialised); messages already
    // waiting are delivered at the next pass. Message thread.
    static void install();
    // Stops scheduling passes; waiting messages stay queued.
    static void uninstall();
    static bool isInstalled();
};

} // namespace Tr
