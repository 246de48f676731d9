// The picture of a unit slot: which image, how opaque, and a missing image.

#include "app/DeviceImage.h"
#include "app/ImageResources.h"
#include "foundation/Exception.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Tr::DeviceImage;

// Paints the component into an image of its own size, without a window. The image starts fully
// transparent, so the alpha of a pixel is what the component drew. Passing false keeps the
// component's own alpha in effect.
juce::Image snapshot(DeviceImage& image)
{
    juce::Image shot(juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    juce::Graphics g(shot);
    image.paintEntireComponent(g, false);
    return shot;
}

TEST(DeviceImageTest, SizeOfTheExistsImageAndStartsEmptyAndUnused)
{
    DeviceImage image("VNX7D0Exists.png", "VNX7D0NotExists.png");
    EXPECT_EQ(image.getWidth(), 120);
    EXPECT_EQ(image.getHeight(), 194);
    EXPECT_FALSE(image.isExists());
    EXPECT_FALSE(image.isUsed());
}

TEST(DeviceImageTest, ImageFollowsExistsAndOpacityFollowsUsed)
{
    DeviceImage image("VNX7D0Exists.png", "VNX7D0NotExists.png");
    const juce::Image existsPicture = Tr::loadImage("VNX7D0Exists.png");
    const juce::Image emptyPicture = Tr::loadImage("VNX7D0NotExists.png");
    const int x = 60, y = 97;  // an opaque point of the exists picture
    // At a transparent point every opacity would give alpha 0 and the cases could not be told
    // apart, so the test stops if the picture has changed there.
    ASSERT_EQ(existsPicture.getPixelAt(x, y).getAlpha(), 255);

    // The rows hold references to the two pictures loaded above, which therefore have to outlive
    // the table.
    const struct {
        bool exists, used;
        const juce::Image& picture;
        float opacity;
    } cases[] = {{true, true, existsPicture, 1.0f},
                 {true, false, existsPicture, 0.5f},
                 {false, true, emptyPicture, 1.0f},
                 {false, false, emptyPicture, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.exists) + std::to_string(c.used));
        image.setState(c.exists, c.used);
        const juce::Colour drawn = snapshot(image).getPixelAt(x, y);
        const juce::Colour source = c.picture.getPixelAt(x, y);
        // An opaque point at opacity 0.5 should give 255 * 0.5 = 127.5, which no 8-bit alpha can
        // hold; the tolerance covers this rounding.
        EXPECT_NEAR(drawn.getAlpha(), source.getAlpha() * c.opacity, 2.0);
        // Red is not halved with the opacity, because getPixelAt returns the colour with the
        // multiplication by alpha undone.
        EXPECT_NEAR(drawn.getRed(), source.getRed(), 2.0);
    }
}

TEST(DeviceImageTest, SettingTheSameStateChangesNothingAndRepaintsNothing)
{
    DeviceImage image("VNX7MExists.png", "VNX7MNotExists.png");
    // A new image already is in the state false, false, so this call changes nothing.
    EXPECT_FALSE(image.setState(false, false));
    EXPECT_FALSE(image.isRepaintPending());
    EXPECT_TRUE(image.setState(true, false));
    EXPECT_TRUE(image.isRepaintPending());
    // The pending repaint has to be done first, or it would still be seen by the check after the
    // next call.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return !image.isRepaintPending(); }));
    EXPECT_FALSE(image.setState(true, false));
    EXPECT_FALSE(image.isRepaintPending());
    // Only the second flag differs now, and one changed flag is enough for a change.
    EXPECT_TRUE(image.setState(true, true));
    EXPECT_TRUE(image.isUsed());
}

TEST(DeviceImageTest, StateSetOnAnotherThreadIsRepaintedOnTheMessageThread)
{
    DeviceImage image("VNX7D1Exists.png", "VNX7D1NotExists.png");
    bool changed = false;
    std::thread discovery([&] { changed = image.setState(true, true); });
    // After the join the result can be read without a race, and it is left to the message loop to
    // carry out the repaint.
    discovery.join();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return !image.isRepaintPending(); }));
    EXPECT_TRUE(image.isExists());
}

TEST(DeviceImageTest, MissingImageNamesTheFileInTheError)
{
    // In the first row both names are unknown and the error names the first one, so that image is
    // loaded first. In the second row the first image loads and the error names the other.
    const struct {
        const char* exists;
        const char* notExists;
        const char* message;
    } cases[] = {
        {"VNX7XExists.png", "VNX7XNotExists.png", "ERROR: unable to load device image 'VNX7XExists.png'"},
        {"VNX7MExists.png", "VNX7QNotExists.png", "ERROR: unable to load device image 'VNX7QNotExists.png'"},
    };
    for (const auto& c : cases) {
        try {
            DeviceImage image(c.exists, c.notExists);
            // Reached only if the constructor did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no exception for " << c.exists;
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

} // namespace
