#pragma once

#include "platform/desktop/LowLevelHooks.h"

#include <memory>

namespace Platform {

// Key and mouse events of a whole X display, read through its RECORD
// extension on a connection and a thread of their own, and handed to the
// low-level hooks as the records Windows would give them: keys through the
// program's key table (virtual key, scan code, extended flag; keys the table
// has no virtual key for are left out), pointer buttons 1, 2, 3 as left,
// middle and right, 4 and 5 as the vertical wheel (+120 and -120), 6 and 7 as
// the horizontal wheel (-120 and +120), 8 and 9 as the extra buttons 1 and 2,
// and every pointer move with its screen position. Recording runs while
// keys or mouse are watched.
class X11CaptureSource : public HookSource {
public:
    // Connects to the display (null: the one DISPLAY names); null when it
    // cannot be opened or has no RECORD extension.
    static std::unique_ptr<X11CaptureSource> open(const char* displayName);
    ~X11CaptureSource() override;
    X11CaptureSource(const X11CaptureSource&) = delete;
    X11CaptureSource& operator=(const X11CaptureSource&) = delete;

    // Not to be called from a hook procedure: stopping the last kind waits
    // for the recording thread.
    bool startKind(int kind) override;
    void stopKind(int kind) override;

private:
    struct Recorder; // the display connections, the recording thread and the key codes
    explicit X11CaptureSource(std::unique_ptr<Recorder> recorder);

    std::unique_ptr<Recorder> recorder_;
};

// The record fields that a low-level keyboard hook gets for an X key symbol:
// virtual key, scan code and LLKHF_EXTENDED, with the left and right variants
// of Shift, Ctrl and Alt told apart. False when no key of the key table types
// the symbol.
bool lowLevelKeyForKeysym(unsigned long keysym, KBDLLHOOKSTRUCT& record);

} // namespace Platform
