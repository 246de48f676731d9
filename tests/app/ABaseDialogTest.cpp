/*
 * Checks how the dialog base class builds, places, shows and closes a window, using a small
 * subclass with fixed content size and call counters. Each test calls build before anything else
 * and show only where visibility or modality matters. The expected positions come from the primary
 * display or from an owner window, so a desktop must be available.
 */
#include "app/ABaseDialog.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// The hooks record what the base class does: finishSetup notes whether the content was already
// there, which pins the order inside build, and closeButtonPressed counts the call before passing
// it on, so that the real closing still happens.
class SampleDialog : public Tr::ABaseDialog {
public:
    explicit SampleDialog(bool modal) : Tr::ABaseDialog("Sample", modal) {}
    // Drops the content while the derived part of the dialog still exists.
    ~SampleDialog() override { clearContentComponent(); }

    int finishSetupCalls = 0;
    bool contentExistedAtFinish = false;
    int closeCalls = 0;

    void closeButtonPressed() override
    {
        ++closeCalls;
        Tr::ABaseDialog::closeButtonPressed();
    }

protected:
    juce::Component* createContent() override { return new juce::Component("content"); }
    void finishSetup() override
    {
        ++finishSetupCalls;
        contentExistedAtFinish = getContentComponent() != nullptr;
    }
    int getDialogWidth() override { return 320; }
    int getDialogHeight() override { return 180; }
};

juce::Rectangle<int> mainArea()
{
    // userArea leaves out space taken by taskbars and the like, so it can be smaller than the
    // screen.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

TEST(ABaseDialog, BuildMakesTheContentWithoutShowing)
{
    SampleDialog dialog(false);
    dialog.build();
    ASSERT_NE(dialog.getContentComponent(), nullptr);
    EXPECT_EQ(dialog.getContentComponent()->getName(), "content");
    EXPECT_EQ(dialog.getContentComponent()->getWidth(), 320);
    EXPECT_EQ(dialog.getContentComponent()->getHeight(), 180);
    EXPECT_EQ(dialog.finishSetupCalls, 1);
    EXPECT_TRUE(dialog.contentExistedAtFinish);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.isOnDesktop());
}

TEST(ABaseDialog, LightGreyWithOnlyACloseButton)
{
    SampleDialog dialog(false);
    dialog.build();
    EXPECT_EQ(dialog.getBackgroundColour(), juce::Colour(0xffd3d3d3));
    EXPECT_NE(dialog.getCloseButton(), nullptr);
    EXPECT_EQ(dialog.getMinimiseButton(), nullptr);
    EXPECT_EQ(dialog.getMaximiseButton(), nullptr);
    EXPECT_EQ(dialog.getName(), "Sample");
}

TEST(ABaseDialog, WithoutOwnerItIsCentredOnTheScreen)
{
    SampleDialog dialog(false);
    dialog.build();
    const juce::Rectangle<int> area = mainArea();
    // Halving an odd remainder, such as 1601 - 320 = 1281, cannot be exact in whole pixels, hence
    // the tolerance of one.
    EXPECT_NEAR(dialog.getBounds().getCentreX(), area.getCentreX(), 1);
    EXPECT_NEAR(dialog.getBounds().getCentreY(), area.getCentreY(), 1);
}

TEST(ABaseDialog, WithAnOwnerItIsCentredOverTheOwnersWindow)
{
    juce::Component ownerWindow;
    ownerWindow.setBounds(100, 120, 600, 500);
    ownerWindow.addToDesktop(0);
    juce::Component inner;
    ownerWindow.addAndMakeVisible(inner);
    inner.setBounds(10, 10, 20, 20);

    SampleDialog dialog(false);
    // The owner passed is a small nested component, yet the window around it must count: its
    // centre is (400, 370), while that of inner would be (120, 140) on the screen.
    dialog.setOwner(&inner);
    dialog.build();
    EXPECT_EQ(dialog.getBounds().getCentre(), juce::Rectangle<int>(100, 120, 600, 500).getCentre());
    ownerWindow.removeFromDesktop();
}

TEST(ABaseDialog, ShowMakesItVisibleAndRepositionsWhenAsked)
{
    SampleDialog dialog(false);
    dialog.build();
    // Moved off centre on purpose, so that show(false) can be seen to keep the position and
    // show(true) to change it.
    dialog.setTopLeftPosition(3, 4);
    dialog.show(false);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.getPosition(), juce::Point<int>(3, 4));
    EXPECT_FALSE(dialog.isCurrentlyModal(false));

    dialog.show(true);
    EXPECT_NEAR(dialog.getBounds().getCentreX(), mainArea().getCentreX(), 1);
}

TEST(ABaseDialog, ModalDialogEntersAndLeavesTheModalState)
{
    SampleDialog dialog(true);
    dialog.build();
    dialog.show(true);
    EXPECT_TRUE(dialog.isCurrentlyModal(false));
    dialog.show(false);  // already modal: stays so, once
    // The count covers the whole application, so it also relies on no other modal component being
    // open.
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    dialog.closeButtonPressed();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_FALSE(dialog.isCurrentlyModal(false));
}

TEST(ABaseDialog, EscapeClosesLikeTheCloseButton)
{
    SampleDialog dialog(false);
    dialog.build();
    dialog.show(false);
    ASSERT_TRUE(dialog.isVisible());
    // Called through juce::Component, where keyPressed is public; being virtual, it still reaches
    // the dialog's own handling. True means the key was consumed.
    EXPECT_TRUE(static_cast<juce::Component&>(dialog).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(dialog.isVisible());
    // Shows that Escape went through the overridable closeButtonPressed, exactly once, rather than
    // hiding the window directly.
    EXPECT_EQ(dialog.closeCalls, 1);
}

} // namespace
