// The notification area calls: routed to the installed area, failing without
// one; icons found by resource name; a tray found on an X display.

#include "platform/testing/FakeSystemTray.h"
#include "XvfbTestDisplay.h"
#include "platform/desktop/NotifyIcon.h"
// The tray and the hooks name the same mouse messages: one file may use both.
#include "platform/desktop/LowLevelHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Platform;

// Stands in for the desktop's area: it logs each call as action and tip, and returns whatever
// answer the test has set.
class RecordingArea : public NotificationArea {
public:
    bool addIcon(const NotifyIconData& data) override { return note("add", data); }
    bool modifyIcon(const NotifyIconData& data) override { return note("modify", data); }
    bool deleteIcon(const NotifyIconData& data) override { return note("delete", data); }

    std::vector<std::string> calls;
    bool answer = true;

private:
    bool note(const char* what, const NotifyIconData& data)
    {
        calls.push_back(std::string(what) + ":" + data.tip);
        return answer;
    }
};

// The numbers a click on an icon is reported with, as the icon's owner reads them.
TEST(NotifyIconTest, ClicksComeAsTheMouseMessagesOfWindows)
{
    // Compared with plain numbers, so a changed constant fails here.
    EXPECT_EQ(WM_LBUTTONDOWN, 513u);
    EXPECT_EQ(WM_LBUTTONDBLCLK, 515u);
    EXPECT_EQ(WM_RBUTTONDOWN, 516u);
    EXPECT_EQ(WM_RBUTTONDBLCLK, 518u);
}

TEST(NotifyIconTest, WithoutAnAreaEveryCallFails)
{
    // The installed area is state shared by the process, so it is cleared first in case another
    // test left one.
    setNotificationArea(nullptr);
    NotifyIconData data;
    for (std::uint32_t message : {NIM_ADD, NIM_MODIFY, NIM_DELETE})
        EXPECT_FALSE(Shell_NotifyIconA(message, &data)) << message;
}

TEST(NotifyIconTest, CallsGoToTheInstalledAreaByMessage)
{
    RecordingArea area;
    setNotificationArea(&area);
    NotifyIconData data;
    std::snprintf(data.tip, sizeof data.tip, "VNX.7 Mivano");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    // From here the area itself reports failure, which shows that its answer is passed back to the
    // caller.
    area.answer = false;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_FALSE(Shell_NotifyIconA(7, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    // The unknown message 7 and the null data also returned false, but only the list proves that
    // they never reached the area: it holds three entries for five calls.
    EXPECT_EQ(area.calls, (std::vector<std::string>{"add:VNX.7 Mivano", "modify:VNX.7 Mivano", "delete:VNX.7 Mivano"}));
    EXPECT_EQ(data.cbSize, 508u);
    // The area lives on this test's stack, so it must be uninstalled before the test returns. The
    // EXPECT checks above do not return early, so this line runs even when one fails.
    setNotificationArea(nullptr);
}

TEST(NotifyIconTest, IconsAreTheProgramsIconResources)
{
    ModuleHandle module = GetModuleHandleW(nullptr);
    EXPECT_NE(module, nullptr);
    IconHandle icon = LoadIconA(module, "MainIcon");
    ASSERT_NE(icon, nullptr);
    // The name comes back in upper case although it was asked for as MainIcon, and the next check
    // gets the same handle for either spelling.
    EXPECT_STREQ(iconResourceName(icon), "MAINICON");
    EXPECT_EQ(LoadIconA(module, "MAINICON"), icon) << "one icon, one handle";
    EXPECT_NE(LoadIconA(module, "MAINICON2"), icon);
    EXPECT_EQ(LoadIconA(module, "NOSUCHICON"), nullptr);
    EXPECT_EQ(LoadIconA(module, nullptr), nullptr);
    // A null handle gives an empty string rather than a null pointer, so the result can be read
    // without a check.
    EXPECT_STREQ(iconResourceName(nullptr), "");
}

TEST(NotifyIconTest, TrayIsFoundOnlyWhileSomeoneOwnsTheTraySelection)
{
    ASSERT_EQ(VnxTest::ensureTestDisplay(), "");
    EXPECT_FALSE(displayHasSystemTray());
    {
        // The inner scope sets the tray's lifetime: its destruction at the closing brace is what
        // the check after it depends on.
        Platform::FakeSystemTray tray;
        ASSERT_TRUE(tray.isRunning());
        EXPECT_TRUE(displayHasSystemTray());
    }
    EXPECT_FALSE(displayHasSystemTray());
    EXPECT_FALSE(displayHasSystemTray(":987")) << "no such display";
}

} // namespace
