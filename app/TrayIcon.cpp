/*
 * Drives a notification area icon through one data record that holds its window, icon and tooltip.
 * setTooltip and setIcon change the record and call refresh, which sends it through setVisible
 * while the hidden window exists. handleMessage turns the mouse messages that arrive at that
 * window into listener calls.
 */
#include "app/TrayIcon.h"

#include "platform/winbase/MessageWindows.h"

#include <cstring>

namespace Tr {

TrayIcon::TrayIcon()
{
    data.callbackMessage = kCallbackMessage;
}

TrayIcon::~TrayIcon()
{
    setVisible(false);
}

void TrayIcon::setVisible(bool show)
{
    if (show) {
        // When this call reports failure the icon is added below instead, so one method serves the
        // first showing and later updates.
        if (data.window != nullptr && Platform::Shell_NotifyIconA(Platform::NIM_MODIFY, &data)) {
            inArea = true;
            return;
        }
        if (data.window == nullptr) {
            data.window = createHiddenWindow(this);
            if (data.window == nullptr)
                return;
            // The window handle, cut to 32 bits, doubles as the icon's id.
            data.id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data.window));
        }
        if (data.icon != nullptr) {
            data.flags = Platform::NIF_MESSAGE | Platform::NIF_ICON | Platform::NIF_TIP;
            inArea = Platform::Shell_NotifyIconA(Platform::NIM_ADD, &data);
        }
        return;
    }
    if (data.window != nullptr && data.icon != nullptr)
        Platform::Shell_NotifyIconA(Platform::NIM_DELETE, &data);
    inArea = false;
    if (data.window != nullptr) {
        // Destroying the window forgets its listener: no message reaches this icon any more.
        destroyMessageWindow(data.window);
        data.window = nullptr;
    }
}

bool TrayIcon::isVisible() const
{
    return data.window != nullptr && data.icon != nullptr;
}

void TrayIcon::refresh()
{
    // Without a window this takes the hiding path, which then has nothing to remove and just
    // clears inArea.
    setVisible(data.window != nullptr);
}

void TrayIcon::setTooltip(const char* text)
{
    // strncpy writes no terminator for a text of 63 characters or more, so these zeros have to end
    // it.
    std::memset(data.tip, 0, sizeof data.tip);
    if (text != nullptr)
        std::strncpy(data.tip, text, kMaxTooltipLength);
    refresh();
}

void TrayIcon::setIcon(Platform::IconHandle icon)
{
    data.icon = icon;
    refresh();
}

void TrayIcon::setIconFromResource(Platform::ModuleHandle module, const char* resourceName)
{
    setIcon(Platform::LoadIconA(module, resourceName));
}

void TrayIcon::handleMessage(WindowHandle, WindowMessage, WParam, LParam lParam, bool& handled)
{
    if (listener == nullptr)
        return;
    // The mouse message comes in lParam; values not listed here leave handled as it was.
    switch (lParam) {
    case Platform::WM_LBUTTONDOWN: listener->trayIconClicked(*this); break;
    case Platform::WM_RBUTTONDOWN: listener->trayIconRightClicked(*this); break;
    case Platform::WM_LBUTTONDBLCLK: listener->trayIconDoubleClicked(*this); break;
    case Platform::WM_RBUTTONDBLCLK: listener->trayIconRightDoubleClicked(*this); break;
    default: return;
    }
    handled = true;
}

} // namespace Tr
