#pragma once

#include "platform/desktop/OutputSink.h"

#include <atomic>

namespace Platform {

// The sink of a machine without a display: keys and mouse input go nowhere
// (the first attempt is reported once), the screen has no size, the keyboard
// has the Windows default repeat settings, and files are still opened.
class HeadlessOutputSink : public OutputSink {
public:
    void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo) override;
    void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo) override;
    bool systemParametersInfo(uint32_t action, uint32_t& value) override;
    int32_t getSystemMetrics(int32_t index) override;
    intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                          const char* directory, int32_t show) override;
    WindowHandle getForegroundWindow() override;

private:
    void reportNoDisplayOnce();

    std::atomic<bool> reported_{false};
};

// SPI_GETKEYBOARDDELAY and SPI_GETKEYBOARDSPEED as a desktop without settings
// of its own answers them; false for any other action.
bool defaultKeyboardSetting(uint32_t action, uint32_t& value);

} // namespace Platform
