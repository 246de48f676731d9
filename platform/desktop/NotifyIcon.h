#pragma once

// The notification area ("tray") by the names the icon code uses on Windows.
// An icon is identified by its message window and id; mouse clicks on it come
// back as the icon's callback message posted to that window, with the mouse
// message (513 left down, 516 right down, 515 left double click, 518 right
// double click) as lParam and the id as wParam.
//
// The program installs the area its desktop offers (the GUI toolkit's tray
// component); without one every add and modify fails, as with no task bar.

#include "foundation/TWndMessageListener.h"
#include "platform/winbase/InputWindowMessages.h"

#include <cstdint>

namespace Platform {

using Tr::WindowHandle;

constexpr std::uint32_t NIM_ADD = 0;
constexpr std::uint32_t NIM_MODIFY = 1;
constexpr std::uint32_t NIM_DELETE = 2;

constexpr std::uint32_t NIF_MESSAGE = 1;
constexpr std::uint32_t NIF_ICON = 2;
constexpr std::uint32_t NIF_TIP = 4;

// An icon: the resource ("ICON", name) of the program. Opaque.
struct IconTag;
using IconHandle = IconTag*;
struct ModuleTag;
using ModuleHandle = ModuleTag*;

// The program's own module.
ModuleHandle GetModuleHandleW(const char16_t* moduleName);

// The icon resource of that name (compared ignoring case), or null when the
// program has none.
IconHandle LoadIconA(ModuleHandle module, const char* name);
// The icon's resource name in upper case ("MAINICON"); empty for null.
const char* iconResourceName(IconHandle icon);

constexpr std::uint32_t kNotifyIconDataSize = 508;

struct NotifyIconData {
    std::uint32_t cbSize = kNotifyIconDataSize;
    WindowHandle window = nullptr;
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t callbackMessage = 0;
    IconHandle icon = nullptr;
    char tip[64] = {};  // at most 63 characters and the terminating zero
};

// What a desktop's notification area does with icons.
class NotificationArea {
public:
    virtual ~NotificationArea() = default;
    virtual bool addIcon(const NotifyIconData& data) = 0;
    virtual bool modifyIcon(const NotifyIconData& data) = 0;
    virtual bool deleteIcon(const NotifyIconData& data) = 0;
};

// Installs the area (not owned); null removes it. Icons added to the old one
// are not moved.
void setNotificationArea(NotificationArea* area);
NotificationArea* getNotificationArea();

// Adds, modifies or deletes the icon of (window, id). False without an
// installed area, for a null record or an unknown message, or when the area
// refuses.
bool Shell_NotifyIconA(std::uint32_t message, const NotifyIconData* data);

// Whether the X display (null: DISPLAY) has a system tray, that is a client
// that owns the tray selection of its default screen.
bool displayHasSystemTray(const char* displayName = nullptr);

} // namespace Platform
