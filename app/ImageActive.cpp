/*
 * Draws one picture out of a list and keeps the time that tells whether its animation is still
 * running. loadFrames fills the list through loadFrameImages and setFrames, setFrame picks the
 * index, and paint draws whatever that index names at the moment.
 */
#include "app/ImageActive.h"

#include "app/ImageResources.h"

namespace Tr {

ImageActive::ImageActive(ActivityBits mask)
    : activityMask(mask), lastActivity(juce::Time::currentTimeMillis())
{
}

ImageActive::~ImageActive() = default;

void ImageActive::paint(juce::Graphics& g)
{
    // The list is empty before the first load, and setFrames leaves currentFrame alone, so a
    // shorter list can put the index past its end; nothing is drawn then.
    if (currentFrame < 0 || currentFrame >= getFrameCount())
        return;
    const juce::Image& frame = frames[static_cast<size_t>(currentFrame)];
    if (frame.isValid())
        g.drawImageAt(frame, 0, 0);
}

void ImageActive::setFrame(int frame)
{
    if (frame == currentFrame)
        return;
    currentFrame = frame;
    // With 5 frames, frame 4 or higher sets the time to 0, which marks the light idle.
    if (frame >= getFrameCount() - 1)
        lastActivity = 0;
    repaint();
}

void ImageActive::setFrames(const std::vector<juce::Image>& newFrames)
{
    frames = newFrames;
    repaint();
}

void ImageActive::loadFrames(const juce::String& baseName, int count)
{
    std::vector<juce::Image> loaded = loadFrameImages(baseName, count);
    // If the first frame failed to load, the component keeps its present size.
    if (!loaded.empty() && loaded.front().isValid())
        setSize(loaded.front().getWidth(), loaded.front().getHeight());
    setFrames(loaded);
}

std::vector<juce::Image> ImageActive::loadFrameImages(const juce::String& baseName, int count)
{
    std::vector<juce::Image> loaded;
    for (int i = 0; i < count; ++i)
        loaded.push_back(loadImage((baseName + juce::String(i) + ".png").toRawUTF8()));
    return loaded;
}

} // namespace Tr
