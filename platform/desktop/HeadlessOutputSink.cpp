#include "platform/desktop/HeadlessOutputSink.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Translate.h"
#include "platform/desktop/ShellLauncher.h"

namespace Platform {

bool defaultKeyboardSetting(uint32_t action, uint32_t& value)
{
    if (action == SPI_GETKEYBOARDDELAY) {
        value = kDefaultKeyboardDelaySetting;
        return true;
    }
    if (action == SPI_GETKEYBOARDSPEED) {
        value = kDefaultKeyboardSpeedSetting;
        return true;
    }
    return false;
}

void HeadlessOutputSink::reportNoDisplayOnce()
{
    if (!reported_.exchange(true))
        Tr::reportGlobalError(Tr::translate("No display: keystrokes and mouse input are not sent."));
}

void HeadlessOutputSink::keybdEvent(uint8_t, uint8_t, uint32_t, uintptr_t)
{
    reportNoDisplayOnce();
}

void HeadlessOutputSink::mouseEvent(uint32_t, int32_t, int32_t, int32_t, uintptr_t)
{
    reportNoDisplayOnce();
}

bool HeadlessOutputSink::systemParametersInfo(uint32_t action, uint32_t& value)
{
    return defaultKeyboardSetting(action, value);
}

int32_t HeadlessOutputSink::getSystemMetrics(int32_t)
{
    return 0;
}

intptr_t HeadlessOutputSink::shellExecute(WindowHandle, const char*, const char* file, const char* parameters,
                                          const char* directory, int32_t)
{
    return shellOpen(file, parameters, directory);
}

WindowHandle HeadlessOutputSink::getForegroundWindow()
{
    return 0;
}

} // namespace Platform
