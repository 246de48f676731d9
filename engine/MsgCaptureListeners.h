#pragma once

// What the desktop capture (MsgCaptureManager) tells its listeners, always on
// the thread that owns its capture window, in registration order.

#include "foundation/TString.h"
#include "foundation/TWndMessageListener.h"

#include <cstdint>

namespace Tr {

// Top-level windows of the desktop; each call gets the window and a copy of
// its title (at most 299 characters).
class MsgCapture_ShellListener {
public:
    virtual void shellWindowActivated(WindowHandle window, TString title) = 0; // shell event 3
    virtual void windowActivated(WindowHandle window, TString title) = 0;      // shell event 4
    virtual void windowCreated(WindowHandle window, TString title) = 0;        // shell event 1
    virtual void windowDestroyed(WindowHandle window, TString title) = 0;      // shell event 2

protected:
    ~MsgCapture_ShellListener() = default;
};

// One key press or release; valid during the call only.
struct MsgCapture_KeyInfo {
    uint16_t virtualKey;
    int32_t extended; // 0 or 1
    int32_t repeat;   // 1: a press of a key that was already down
    int32_t down;     // 1 press, 0 release
    uint16_t scanCode; // 0 to 255
};

class MsgCapture_KeyListener {
public:
    virtual void keyEvent(const MsgCapture_KeyInfo* key) = 0;

protected:
    ~MsgCapture_KeyListener() = default;
};

// Mouse events with the pointer's screen position when they happened.
class MsgCapture_MouseListener {
public:
    // button: 0 left, 1 right, 2 middle, 3 first extra, 4 second extra;
    // clicks: 1 press, 0 release, 2 double click.
    virtual void buttonEvent(bool down, int32_t button, int32_t clicks, int32_t x, int32_t y) = 0;
    virtual void mouseMoved(int32_t x, int32_t y) = 0;
    // delta in 1/120 notches, positive away from the user or to the right;
    // vertical 1 for the vertical wheel, 0 for the horizontal one.
    virtual void wheelMoved(int32_t delta, int32_t vertical, int32_t x, int32_t y) = 0;

protected:
    ~MsgCapture_MouseListener() = default;
};

} // namespace Tr
