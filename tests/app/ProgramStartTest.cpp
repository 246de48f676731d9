// The program's start and end in one process: the window, the activation 20 ms
// after start-up, "close", fatal errors and the settings of the section
// "Current".

#include "ProgramTestSupport.h"

#include "app/ComboBoxPreset.h"
#include "app/core/TCXMaster.h"
#include "foundation/Exception.h"

namespace {

using AppTesting::ProgramFixture;
using Tr::kStateProjectLoaded;

class ProgramStartTest : public ProgramFixture {};

TEST_F(ProgramStartTest, WindowShowsAndTheActivationLoadsTheProject)
{
    const std::string project = writeProject("song.zcxp");
    start("-project \"" + project + "\"");
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(window()->getName(), "VNX.7 Mivano");
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(window()->isResizable());
    EXPECT_EQ(window()->getContentComponent()->getWidth(), 485);
    EXPECT_EQ(window()->getContentComponent()->getHeight(), 461);
    EXPECT_EQ(window()->getBackgroundColour(), juce::Colours::black);
    EXPECT_EQ(window()->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton,
              juce::ComponentPeer::windowHasMinimiseButton);
    EXPECT_EQ(window()->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_FALSE(window()->isActivated()) << "the activation waits for the timer";
    EXPECT_EQ(master()->getState(), Tr::kStateSettingsLoaded);

    ASSERT_TRUE(activate());
    EXPECT_EQ(master()->getState(), kStateProjectLoaded);
    EXPECT_STREQ(master()->getProjectFile().c_str(), project.c_str());
    EXPECT_EQ(panel()->getPresetSelector()->getText(), "song");
    EXPECT_TRUE(panel()->getReloadButton()->isEnabled());
    EXPECT_FALSE(panel()->getHelpButton()->isEnabled());
    EXPECT_EQ(quitRequests, 0);
}

} // namespace
