/*
 * Keeps the program's tray icons in a map and carries mouse clicks back to the windows that asked
 * for them. Add, modify and delete requests find their Icon by window and id; the Icon takes over
 * the request's picture and tooltip, and posts its clicks as messages to the window. A single
 * instance, made by install and deleted by uninstall, owns the icons.
 */
#include "app/JuceNotificationArea.h"

#include "app/ImageResources.h"
#include "platform/winbase/MessageWindow.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace Tr {

// One icon in the tray: shows the icon resource and posts the clicks.
class JuceNotificationArea::Icon : public juce::SystemTrayIconComponent {
public:
    void update(const Platform::NotifyIconData& data)
    {
        window = data.window;
        id = data.id;
        callbackMessage = (data.flags & Platform::NIF_MESSAGE) != 0 ? data.callbackMessage : 0;
        // Picture and tooltip change only when their flag is set; otherwise the earlier ones stay.
        if ((data.flags & Platform::NIF_ICON) != 0) {
            const juce::String name = Platform::iconResourceName(data.icon);
            // The same name again skips decoding the resource and setting the tray image anew.
            if (name != iconName) {
                iconName = name;
                const juce::Image image = loadImageResource(name.toRawUTF8(), "ICON");
                setIconImage(image, image);
            }
        }
        if ((data.flags & Platform::NIF_TIP) != 0)
            setIconTooltip(juce::String::fromUTF8(data.tip));
    }

    void mouseDown(const juce::MouseEvent& event) override
    {
        // The toolkit's popup-menu test decides between right and left button, so a click counts
        // as right when it would open a context menu.
        post(event.mods.isPopupMenu() ? Platform::WM_RBUTTONDOWN : Platform::WM_LBUTTONDOWN);
    }
    void mouseDoubleClick(const juce::MouseEvent& event) override
    {
        post(event.mods.isPopupMenu() ? Platform::WM_RBUTTONDBLCLK : Platform::WM_LBUTTONDBLCLK);
    }

private:
    void post(std::uint32_t mouseMessage)
    {
        // Zero means that no callback message was given, and the click is dropped.
        if (callbackMessage != 0)
            Platform::postMessage(window, callbackMessage, id, static_cast<Platform::LParam>(mouseMessage));
    }

    WindowHandle window = nullptr;
    std::uint32_t id = 0;
    std::uint32_t callbackMessage = 0;
    juce::String iconName;
};

namespace {

JuceNotificationArea* instance = nullptr;

} // namespace

JuceNotificationArea::JuceNotificationArea() = default;

JuceNotificationArea::~JuceNotificationArea()
{
    // Unregisters only itself: another notification area installed in the meantime stays in place.
    if (Platform::getNotificationArea() == this)
        Platform::setNotificationArea(nullptr);
}

void JuceNotificationArea::install()
{
    // A repeated install reuses the instance, so icons already shown survive it.
    if (instance == nullptr)
        instance = new JuceNotificationArea();
    Platform::setNotificationArea(instance);
}

void JuceNotificationArea::uninstall()
{
    delete instance;  // its icons leave the tray with it
    instance = nullptr;
}

bool JuceNotificationArea::addIcon(const Platform::NotifyIconData& data)
{
    // The id is unique only within its window: two windows may each have an icon 1.
    const Key key{data.window, data.id};
    // A second add under the same key fails and leaves the existing icon untouched; changes must
    // go through modifyIcon.
    if (icons.count(key) != 0 || data.window == nullptr || !Platform::displayHasSystemTray())
        return false;
    auto icon = std::make_unique<Icon>();
    icon->update(data);
    icons[key] = std::move(icon);
    return true;
}

bool JuceNotificationArea::modifyIcon(const Platform::NotifyIconData& data)
{
    auto it = icons.find(Key{data.window, data.id});
    if (it == icons.end())
        return false;
    it->second->update(data);
    return true;
}

bool JuceNotificationArea::deleteIcon(const Platform::NotifyIconData& data)
{
    // Erasing the entry destroys the Icon, which takes it out of the tray. An unknown key erases
    // nothing and gives false.
    return icons.erase(Key{data.window, data.id}) != 0;
}

} // namespace Tr
