#pragma once

// The notification area of the desktop, for Platform::Shell_NotifyIconA: each
// icon is a GUI-toolkit tray component, made only where the X display has a
// system tray (elsewhere an add fails, as without a task bar). Clicks on an
// icon are posted as its callback message to its message window.
// Message thread only.

#include "platform/desktop/NotifyIcon.h"

#include <map>
#include <memory>
#include <utility>

namespace Tr {

class JuceNotificationArea : public Platform::NotificationArea {
public:
    JuceNotificationArea();
    ~JuceNotificationArea() override;

    // The one instance, installed as the program's notification area.
    static void install();
    static void uninstall();

    bool addIcon(const Platform::NotifyIconData& data) override;
    bool modifyIcon(const Platform::NotifyIconData& data) override;
    bool deleteIcon(const Platform::NotifyIconData& data) override;

    int getIconCount() const { return static_cast<int>(icons.size()); }

    class Icon;

private:
    using Key = std::pair<WindowHandle, std::uint32_t>;
    std::map<Key, std::unique_ptr<Icon>> icons;
};

} // namespace Tr
