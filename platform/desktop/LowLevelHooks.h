#pragma once

// Desktop-wide keyboard and mouse hooks in the terms of the Windows low-level
// hooks: a hook procedure gets every key and mouse event of the desktop as a
// record, before any window does, and passes it on along the chain of hooks.
//
// Where the events come from is a hook source: the X display's RECORD
// extension when a display is there (X11CaptureSource.h), a fake in tests
// (FakeHookSource.h), and otherwise none, so that installing a hook fails.
//
// Differences from Windows, which callers must allow for:
// - Hook procedures are called on the source's own thread, not on the thread
//   that installed them; they should do no more than post a message.
// - Nothing can be swallowed: whatever a procedure returns, the event has
//   already reached its window.

#include "foundation/TWndMessageListener.h"
#include "platform/winbase/InputWindowMessages.h"

#include <cstdint>

namespace Platform {

using Tr::LParam;
using Tr::LResult;
using Tr::WParam;

// Hook kinds.
constexpr int WH_KEYBOARD_LL = 13;
constexpr int WH_MOUSE_LL = 14;
// The code a hook procedure gets with an event.
constexpr int HC_ACTION = 0;

// The messages a hook procedure gets as wParam: InputWindowMessages.h.

// KBDLLHOOKSTRUCT flags.
constexpr uint32_t LLKHF_EXTENDED = 0x01;
constexpr uint32_t LLKHF_ALTDOWN = 0x20;
constexpr uint32_t LLKHF_UP = 0x80;

// The high word of a mouse record's data: wheel steps and extra buttons.
constexpr int32_t WHEEL_DELTA_STEP = 120;
constexpr uint32_t XBUTTON1 = 1;
constexpr uint32_t XBUTTON2 = 2;

// What a keyboard hook gets (lParam points at it during the call).
struct KBDLLHOOKSTRUCT {
    uint32_t vkCode;
    uint32_t scanCode;
    uint32_t flags;
    uint32_t time;
    uintptr_t dwExtraInfo;
};

struct HookPoint {
    int32_t x;
    int32_t y;
};

// What a mouse hook gets: the pointer's screen position and, in the high 16
// bits of mouseData, the wheel delta or the extra button (XBUTTON1, XBUTTON2).
struct MSLLHOOKSTRUCT {
    HookPoint pt;
    uint32_t mouseData;
    uint32_t flags;
    uint32_t time;
    uintptr_t dwExtraInfo;
};

using HookProc = LResult (*)(int code, WParam wParam, LParam lParam);

struct HookTag;
using HookHandle = HookTag*;

// Installs a hook of the kind (WH_KEYBOARD_LL or WH_MOUSE_LL) at the head of
// its chain. module and threadId are accepted for the Windows form and
// ignored: low-level hooks are always desktop-wide. Null when the kind is
// unknown, the procedure is null or the source cannot deliver that kind.
HookHandle setWindowsHookEx(int kind, HookProc procedure, void* module, uint32_t threadId);

// Calls the next hook after this one in its chain with the same arguments and
// returns its result; 0 at the end of the chain or for a handle that is not
// installed.
LResult callNextHookEx(HookHandle hook, int code, WParam wParam, LParam lParam);

// Removes the hook. When it returns, the procedure is not running (unless the
// caller is that very call) and is never called again. False for a handle
// that is not installed.
bool unhookWindowsHookEx(HookHandle hook);

// Where the events come from. startKind is called when the first hook of a
// kind is installed (false refuses the hook), stopKind when the last one of
// the kind is removed; both under the hooks' own lock, never during a call to
// a hook procedure of that kind.
class HookSource {
public:
    virtual ~HookSource() = default;
    virtual bool startKind(int kind) = 0;
    virtual void stopKind(int kind) = 0;
};

// For sources: hands one event to the head of the kind's chain (code
// HC_ACTION); nothing when no hook of that kind is installed.
void dispatchKeyboardHook(WParam message, const KBDLLHOOKSTRUCT& record);
void dispatchMouseHook(WParam message, const MSLLHOOKSTRUCT& record);

// Makes the source current (not owned; it must outlive its use) and returns
// the one it replaces; null goes back to the desktop's own (an X display's
// RECORD extension when DISPLAY names one that has it, else none). Change it
// only while no hook is installed.
HookSource* setHookSource(HookSource* source);

// Hooks installed now, of one kind.
int installedHookCount(int kind);

} // namespace Platform
