#pragma once

#include "platform/desktop/OutputSink.h"

#include <map>
#include <memory>
#include <mutex>

typedef struct _XDisplay Display;

namespace Platform {

// Keyboard and mouse input on an X display through the XTest extension.
// A key pressed and not yet released is not auto-repeated by the server (its
// setting comes back with the release), so only the program's own presses
// repeat a held key.
// Windows virtual keys (or, for a virtual key of 0 or 255, scan codes) go
// through the program's key table to X key symbols and from there to the
// display's own key codes; absolute pointer positions are scaled from
// 0..65535 to the screen; wheel units collect until a whole notch is there.
// One display connection, used under one lock.
class X11OutputSink : public OutputSink {
public:
    // Opens the display (null: the one named by DISPLAY); null when it cannot
    // be opened or lacks XTest.
    static std::unique_ptr<X11OutputSink> open(const char* displayName);
    ~X11OutputSink() override;
    X11OutputSink(const X11OutputSink&) = delete;
    X11OutputSink& operator=(const X11OutputSink&) = delete;

    void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo) override;
    void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo) override;
    // The display's auto-repeat delay and rate in the Windows settings'
    // units; the Windows defaults when the display does not tell.
    bool systemParametersInfo(uint32_t action, uint32_t& value) override;
    int32_t getSystemMetrics(int32_t index) override;
    intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                          const char* directory, int32_t show) override;
    // The window with the input focus.
    WindowHandle getForegroundWindow() override;

private:
    explicit X11OutputSink(Display* display);
    void buttonLocked(unsigned int button, bool press);
    // Switches the server's auto-repeat off for the key; true when it was on.
    bool holdWithoutServerRepeat(unsigned char code);
    void setServerRepeat(unsigned char code, bool on);
    void wheelLocked(int32_t& rest, int32_t delta, unsigned int positiveButton, unsigned int negativeButton);

    std::mutex lock_;
    Display* display_;
    int screen_;
    int buttonCount_;
    // Keys this sink holds pressed, each with whether the server repeated it
    // before.
    std::map<unsigned char, bool> held_;
    int32_t wheelRest_ = 0;
    int32_t hwheelRest_ = 0;
};

// The X key symbol the program types for a virtual key; scanCode and extended
// pick the right-hand or keypad variant where Windows tells them apart that
// way. 0 for keys without one.
unsigned long keysymForVirtualKey(uint32_t virtualKey, uint32_t scanCode, bool extended);

} // namespace Platform
