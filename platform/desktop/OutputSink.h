#pragma once

// Keyboard, mouse and shell output as the engine's actions ask for it: in the
// terms of the Windows calls they were designed around (virtual-key codes,
// scan codes, event flags, mouse units of 0 to 65535), so the actions stay
// free of any particular desktop. One sink is current at a time: the real
// desktop when a display is there, a headless one otherwise, a recording one
// in tests.

#include <cstdint>

namespace Platform {

// A top-level window of the desktop; 0 is none.
using WindowHandle = uintptr_t;

// keybdEvent flags.
constexpr uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
constexpr uint32_t KEYEVENTF_KEYUP = 0x0002;

// mouseEvent flags.
constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
constexpr uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
constexpr uint32_t MOUSEEVENTF_XDOWN = 0x0080;
constexpr uint32_t MOUSEEVENTF_XUP = 0x0100;
constexpr uint32_t MOUSEEVENTF_WHEEL = 0x0800;
constexpr uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;
// One notch of a mouse wheel.
constexpr int32_t WHEEL_DELTA = 120;
// Absolute positions run from 0 to this across the screen.
constexpr int32_t kAbsoluteMouseRange = 65535;

// systemParametersInfo actions.
constexpr uint32_t SPI_GETKEYBOARDSPEED = 10; // 0 (about 2.5 per second) to 31 (about 30 per second)
constexpr uint32_t SPI_GETKEYBOARDDELAY = 22; // 0 (250 ms) to 3 (1 second)
// What a desktop without settings of its own reports.
constexpr uint32_t kDefaultKeyboardDelaySetting = 1;
constexpr uint32_t kDefaultKeyboardSpeedSetting = 31;

// getSystemMetrics indices.
constexpr int32_t SM_CXSCREEN = 0;
constexpr int32_t SM_CYSCREEN = 1;

// shellExecute's show command, and its results: above 32 means started.
constexpr int32_t SW_SHOW = 5;
constexpr intptr_t kShellOk = 42;
constexpr intptr_t SE_ERR_OOM = 8;
constexpr intptr_t SE_ERR_FNF = 2;
constexpr intptr_t SE_ERR_ACCESSDENIED = 5;
constexpr intptr_t ERROR_BAD_FORMAT = 11;
constexpr intptr_t SE_ERR_NOASSOC = 31;

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // One key press or release (KEYEVENTF_KEYUP). A virtual key of 0 or 255
    // leaves the scan code to say which key it is.
    virtual void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo) = 0;
    // Pointer moves (relative pixels, or 0 to 65535 across the screen with
    // MOUSEEVENTF_ABSOLUTE), buttons (data selects X buttons, bit 0 the
    // first) and wheels (data in 1/120 notches, positive forward or right).
    virtual void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo) = 0;
    // SPI_GETKEYBOARDDELAY / SPI_GETKEYBOARDSPEED into value; false when the
    // setting cannot be read.
    virtual bool systemParametersInfo(uint32_t action, uint32_t& value) = 0;
    // SM_CXSCREEN / SM_CYSCREEN in pixels; 0 when there is no screen.
    virtual int32_t getSystemMetrics(int32_t index) = 0;
    // Opens a document or starts a program with a parameter text (split into
    // arguments by the Windows command-line rules, never given to a shell).
    // operation null is the default verb. Returns a value above 32 when it
    // started, else an error code (SE_ERR_FNF ...).
    virtual intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file,
                                  const char* parameters, const char* directory, int32_t show) = 0;
    virtual WindowHandle getForegroundWindow() = 0;
};

// The current sink. The first call without a sink set picks the desktop's:
// the X display named by DISPLAY when it opens, else a headless one.
OutputSink& outputSink();

// Makes the sink current (not owned; it must outlive its use) and returns the
// one it replaces; null goes back to the desktop's own.
OutputSink* setOutputSink(OutputSink* sink);

// The calls as the actions make them, on the current sink.
void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo);
void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo);
bool systemParametersInfo(uint32_t action, uint32_t& value);
int32_t getSystemMetrics(int32_t index);
intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                      const char* directory, int32_t show);
WindowHandle getForegroundWindow();

} // namespace Platform
