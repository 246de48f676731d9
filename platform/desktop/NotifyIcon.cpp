#include "platform/desktop/NotifyIcon.h"

#include "foundation/Resources.h"
#include "platform/x11/XDisplayConnection.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <X11/Xlib.h>

namespace Platform {

namespace {

std::atomic<NotificationArea*> installedArea{nullptr};

// The module of the program: there is one, so any non-null value names it.
ModuleTag* const ownModule = reinterpret_cast<ModuleTag*>(static_cast<std::uintptr_t>(1));

struct IconRecord {
    std::string name;
};

} // namespace

ModuleHandle GetModuleHandleW(const char16_t*)
{
    return ownModule;
}

IconHandle LoadIconA(ModuleHandle, const char* name)
{
    if (name == nullptr || Tr::findResource("ICON", name) == nullptr)
        return nullptr;
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // One record per icon, kept for the process's life: a handle stays valid
    // wherever it was copied to, as a shared icon's does.
    static std::mutex* const lock = new std::mutex();
    static auto* const records = new std::map<std::string, IconRecord>();
    std::lock_guard<std::mutex> hold(*lock);
    IconRecord& record = (*records)[upper];
    record.name = upper;
    return reinterpret_cast<IconHandle>(&record);
}

const char* iconResourceName(IconHandle icon)
{
    return icon == nullptr ? "" : reinterpret_cast<IconRecord*>(icon)->name.c_str();
}

void setNotificationArea(NotificationArea* area)
{
    installedArea.store(area);
}

NotificationArea* getNotificationArea()
{
    return installedArea.load();
}

bool Shell_NotifyIconA(std::uint32_t message, const NotifyIconData* data)
{
    NotificationArea* area = installedArea.load();
    if (area == nullptr || data == nullptr)
        return false;
    switch (message) {
    case NIM_ADD: return area->addIcon(*data);
    case NIM_MODIFY: return area->modifyIcon(*data);
    case NIM_DELETE: return area->deleteIcon(*data);
    default: return false;
    }
}

bool displayHasSystemTray(const char* displayName)
{
    Display* display = static_cast<Display*>(openDisplayPatiently(displayName));
    if (display == nullptr)
        return false;
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), True);
    const bool hasTray = atom != None && XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return hasTray;
}

} // namespace Platform
