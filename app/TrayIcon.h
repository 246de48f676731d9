#pragma once

// The program's icon in the desktop's notification area. Clicks on it arrive
// as the callback message (2024) at a hidden message window on the message
// thread and are handed to the listener.

#include "foundation/TWndMessageListener.h"
#include "platform/desktop/NotifyIcon.h"

namespace Tr {

class TrayIcon;

// Told about clicks on the icon; every notification does nothing by default.
class TrayIconListener {
public:
    virtual void trayIconClicked(TrayIcon& icon) { (void)icon; }
    virtual void trayIconRightClicked(TrayIcon& icon) { (void)icon; }
    virtual void trayIconDoubleClicked(TrayIcon& icon) { (void)icon; }
    virtual void trayIconRightDoubleClicked(TrayIcon& icon) { (void)icon; }

protected:
    ~TrayIconListener() = default;
};

class TrayIcon : public TWndMessageListener {
public:
    static constexpr WindowMessage kCallbackMessage = 2024;
    static constexpr int kMaxTooltipLength = 63;

    TrayIcon();
    ~TrayIcon() override;  // removes the icon and its window

    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shown: makes the hidden window when missing and adds the icon (when one is
    // set; otherwise the window waits for it), or re-sends the data when it is
    // shown already. Hidden: removes the icon and the window.
    void setVisible(bool show);
    // The hidden window exists and an icon is set.
    bool isVisible() const;
    // The desktop's notification area took the icon: the user can see and click it.
    bool isInNotificationArea() const { return inArea; }

    // Re-sends the current data when shown.
    void refresh();
    // Keeps the first 63 characters.
    void setTooltip(const char* text);
    void setIcon(Platform::IconHandle icon);
    void setIconFromResource(Platform::ModuleHandle module, const char* resourceName);
    void setListener(TrayIconListener* newListener) { listener = newListener; }

    const Platform::NotifyIconData& getData() const { return data; }
    WindowHandle getWindow() const { return data.window; }

    // TWndMessageListener: the callback message, sorted by its lParam.
    void handleMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam,
                       bool& handled) override;

private:
    Platform::NotifyIconData data;
    TrayIconListener* listener = nullptr;
    bool inArea = false;
};

} // namespace Tr
