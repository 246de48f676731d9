// The notification-area icon: its hidden window, the calls it makes to the
// area, and the clicks that arrive as message 2024.

#include "app/JuceNotificationArea.h"
#include "app/MessageWindowPump.h"
#include "app/TrayIcon.h"
#include "platform/winbase/MessageWindows.h"

#include "GuiTestEnvironment.h"
#include "platform/testing/FakeSystemTray.h"

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <string>
#include <vector>

namespace {

using namespace Tr;

// Stands in for the desktop's notification area and logs each call by name. It installs itself on
// construction and leaves no area installed on destruction, so a test declares it before its
// TrayIcon: the icon is then destroyed first, while the area still exists.
class RecordingArea : public Platform::NotificationArea {
public:
    RecordingArea() { Platform::setNotificationArea(this); }
    ~RecordingArea() override { Platform::setNotificationArea(nullptr); }

    bool addIcon(const Platform::NotifyIconData& data) override { return note("add", data); }
    // Refuses while no icon is shown, even if the area accepts calls. That refusal is what makes
    // the icon follow up with an add.
    bool modifyIcon(const Platform::NotifyIconData& data) override { return note("modify", data) && shown; }
    bool deleteIcon(const Platform::NotifyIconData& data) override
    {
        shown = false;
        return note("delete", data);
    }

    std::vector<std::string> calls;
    Platform::NotifyIconData last;
    // Set to false, it makes the area turn down calls; they are still recorded.
    bool accepts = true;
    bool shown = false;

private:
    // Records first and decides afterwards, so refused calls show up in the log too. An add with
    // accepts false leaves shown false, and a later modify is then refused as well.
    bool note(const char* what, const Platform::NotifyIconData& data)
    {
        calls.push_back(what);
        last = data;
        if (std::string(what) == "add")
            shown = accepts;
        return accepts;
    }
};

// Keeps the clicks as words in the order of arrival, so one comparison checks both kind and order.
class ClickCounter : public TrayIconListener {
public:
    void trayIconClicked(TrayIcon&) override { clicks.push_back("left"); }
    void trayIconRightClicked(TrayIcon&) override { clicks.push_back("right"); }
    void trayIconDoubleClicked(TrayIcon&) override { clicks.push_back("double"); }
    void trayIconRightDoubleClicked(TrayIcon&) override { clicks.push_back("rightdouble"); }
    std::vector<std::string> clicks;
};

class TrayIconTest : public ::testing::Test {
protected:
    // The pump is in place before a test makes its icon, and goes after the test body has
    // destroyed it.
    void SetUp() override { MessageWindowPump::install(); }
    void TearDown() override { MessageWindowPump::uninstall(); }

    Platform::IconHandle mainIcon = Platform::LoadIconA(Platform::GetModuleHandleW(nullptr), "MAINICON");
};

TEST_F(TrayIconTest, ShowingWithoutAnIconMakesTheWindowAndAddsNothingUntilTheIconComes)
{
    RecordingArea area;
    TrayIcon icon;
    EXPECT_EQ(icon.getData().callbackMessage, 2024u);
    icon.setVisible(true);
    ASSERT_NE(icon.getWindow(), nullptr);
    EXPECT_TRUE(Platform::isWindow(icon.getWindow()));
    // The id is the window handle cut to its low 32 bits, so it can be checked only once the
    // window exists.
    EXPECT_EQ(icon.getData().id, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(icon.getWindow())));
    EXPECT_FALSE(icon.isVisible());
    // Either behaviour is allowed here: no call at all, or a modify that the area refuses. An add
    // without an icon would fail.
    EXPECT_TRUE(area.calls.empty() || area.calls == std::vector<std::string>{"modify"});

    area.calls.clear();
    icon.setIcon(mainIcon);
    // The icon tries to modify first and adds when that is refused.
    EXPECT_EQ(area.calls, (std::vector<std::string>{"modify", "add"}));
    EXPECT_EQ(area.last.flags, 7u);
    EXPECT_TRUE(icon.isVisible());
    EXPECT_TRUE(icon.isInNotificationArea());

    area.calls.clear();
    icon.setTooltip("VNX.7 Mivano");
    EXPECT_EQ(area.calls, std::vector<std::string>{"modify"}) << "a shown icon is modified in place";
    EXPECT_STREQ(area.last.tip, "VNX.7 Mivano");
}

TEST_F(TrayIconTest, TooltipKeepsItsFirst63Characters)
{
    TrayIcon icon;
    // 100 characters go in and 63 must come out; reading the tip as a C string also shows that it
    // is terminated there.
    const std::string longText(100, 'x');
    icon.setTooltip(longText.c_str());
    EXPECT_EQ(std::string(icon.getData().tip), longText.substr(0, 63));
}

TEST_F(TrayIconTest, HidingRemovesIconAndWindowAndTwiceIsHarmless)
{
    RecordingArea area;
    TrayIcon icon;
    icon.setIcon(mainIcon);
    icon.setVisible(true);
    // Kept because getWindow() gives null after hiding, while the check needs the old handle.
    const WindowHandle window = icon.getWindow();
    area.calls.clear();
    icon.setVisible(false);
    EXPECT_EQ(area.calls, std::vector<std::string>{"delete"});
    EXPECT_FALSE(Platform::isWindow(window));
    EXPECT_EQ(icon.getWindow(), nullptr);
    EXPECT_FALSE(icon.isVisible());
    // Cleared again so that the second hiding is judged alone: it must not send another delete.
    area.calls.clear();
    icon.setVisible(false);
    EXPECT_TRUE(area.calls.empty());
}

TEST_F(TrayIconTest, AreaThatRefusesLeavesTheIconOutOfTheArea)
{
    RecordingArea area;
    area.accepts = false;
    TrayIcon icon;
    icon.setIcon(mainIcon);
    icon.setVisible(true);
    // isVisible() tells what was asked for, isInNotificationArea() what the area did; a refusal
    // makes the two differ.
    EXPECT_TRUE(icon.isVisible());
    EXPECT_FALSE(icon.isInNotificationArea()) << "nobody can click an icon the desktop did not take";
}

TEST_F(TrayIconTest, ClicksArriveAsMessage2024SortedByTheMouseMessage)
{
    RecordingArea area;
    ClickCounter counter;
    TrayIcon icon;
    icon.setListener(&counter);
    icon.setIcon(mainIcon);
    icon.setVisible(true);
    // A left double click: the first press, then the double click.
    for (LParam mouse : {513, 515, 516, 518, 512, 514})
        Platform::postMessage(icon.getWindow(), TrayIcon::kCallbackMessage, icon.getData().id, mouse);
    // 513 gives "left", 515 "double", 516 "right" and 518 "rightdouble"; 512 and 514 give nothing.
    const std::vector<std::string> expected = {"left", "double", "right", "rightdouble"};
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return counter.clicks.size() >= expected.size(); }));
    // The fourth click ends the first wait with 512 and 514 possibly still queued. Draining the
    // queue lets a wrong extra click show up in the comparison.
    VnxTest::runMessageLoopUntil([] { return !Platform::hasPendingMessages(); });
    EXPECT_EQ(counter.clicks, expected);

    bool handled = false;
    // Calling the handler directly shows its handled flag, which posting hides. The 0 in place of
    // the icon's id does not stop the click below from being handled.
    icon.handleMessage(icon.getWindow(), TrayIcon::kCallbackMessage, 0, 512, handled);
    EXPECT_FALSE(handled) << "mouse moves go on to the default handling";
    icon.handleMessage(icon.getWindow(), TrayIcon::kCallbackMessage, 0, 513, handled);
    EXPECT_TRUE(handled);
}

TEST_F(TrayIconTest, WithoutListenerOrAfterHidingNoClickIsHandled)
{
    TrayIcon icon;
    bool handled = false;
    // With no listener set, even a click message leaves the flag false, and no window is needed
    // for it.
    icon.handleMessage(nullptr, TrayIcon::kCallbackMessage, 0, 513, handled);
    EXPECT_FALSE(handled);

    ClickCounter counter;
    icon.setListener(&counter);
    icon.setVisible(true);
    const WindowHandle window = icon.getWindow();
    icon.setVisible(false);
    EXPECT_FALSE(Platform::postMessage(window, TrayIcon::kCallbackMessage, 0, 513));
    // The condition never holds, so the loop runs for its full 100 ms and gives a stray click time
    // to arrive.
    VnxTest::runMessageLoopUntil([] { return false; }, 100);
    EXPECT_TRUE(counter.clicks.empty());
}

TEST_F(TrayIconTest, ToolkitAreaTakesIconsOnlyWhereTheDesktopHasATray)
{
    JuceNotificationArea::install();
    {
        // This icon ends with its block, before the fake tray starts, so the two situations do not
        // mix.
        TrayIcon icon;
        icon.setTooltip("VNX.7 Mivano");
        icon.setIcon(mainIcon);
        icon.setVisible(true);
        EXPECT_TRUE(icon.isVisible());
        EXPECT_FALSE(icon.isInNotificationArea()) << "this display has no tray";
    }
    {
        // Declared ahead of the icon so that it outlives it.
        Platform::FakeSystemTray tray;
        ASSERT_TRUE(tray.isRunning());
        TrayIcon icon;
        icon.setTooltip("VNX.7 Mivano");
        icon.setIcon(mainIcon);
        icon.setVisible(true);
        EXPECT_TRUE(icon.isInNotificationArea());
        // The cast holds because install() above put this very class in place.
        auto* area = static_cast<JuceNotificationArea*>(Platform::getNotificationArea());
        EXPECT_EQ(area->getIconCount(), 1);
        icon.setVisible(false);
        EXPECT_EQ(area->getIconCount(), 0);
    }
    JuceNotificationArea::uninstall();
    EXPECT_EQ(Platform::getNotificationArea(), nullptr);
}

TEST_F(TrayIconTest, ToolkitTrayComponentPostsItsClicksToTheIconWindow)
{
    // Running before the toolkit's area is installed, so that the icon finds a tray when it is
    // shown.
    Platform::FakeSystemTray tray;
    ASSERT_TRUE(tray.isRunning());
    JuceNotificationArea::install();
    ClickCounter counter;
    {
        TrayIcon icon;
        icon.setListener(&counter);
        icon.setIcon(mainIcon);
        icon.setVisible(true);
        ASSERT_TRUE(icon.isInNotificationArea());
        // The tray component was added to the desktop last, so it has the highest index; the cast
        // and the check below catch another window there.
        auto* component = dynamic_cast<juce::SystemTrayIconComponent*>(
            juce::Desktop::getInstance().getComponent(juce::Desktop::getInstance().getNumComponents() - 1));
        ASSERT_NE(component, nullptr);
        const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
        // The events are built by hand and given to the component's handlers, so no real pointer
        // is involved.
        const juce::MouseEvent left(mouse, {}, juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                    component, component, juce::Time::getCurrentTime(), {},
                                    juce::Time::getCurrentTime(), 1, false);
        const juce::MouseEvent right(mouse, {}, juce::ModifierKeys::rightButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, component, component, juce::Time::getCurrentTime(), {},
                                     juce::Time::getCurrentTime(), 1, false);
        component->mouseDown(left);
        component->mouseDoubleClick(left);
        component->mouseDown(right);
        // The handlers only post messages to the icon's window; the listener hears of them once
        // the loop runs.
        EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return counter.clicks.size() >= 3; }));
        EXPECT_EQ(counter.clicks, (std::vector<std::string>{"left", "double", "right"}));
    }
    // Comes after the block, when the icon that used the area is gone.
    JuceNotificationArea::uninstall();
}

} // namespace
