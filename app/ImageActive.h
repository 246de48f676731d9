#pragma once

// One light of the activity monitor: shows one frame of an animation that
// starts at frame 0 when the engine reports activity of its mask and runs to
// the last frame, the idle picture (the animation is driven by
// EventMonitorTimer). Message thread only.

#include "engine/ActivityBits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace Tr {

class ImageActive : public juce::Component {
public:
    explicit ImageActive(ActivityBits mask);
    ~ImageActive() override;

    void paint(juce::Graphics& g) override;

    // Shows that frame (repainting) when it differs; reaching the last frame
    // ends the animation.
    void setFrame(int frame);
    // The frames to show (the images share their pixels with the caller's).
    void setFrames(const std::vector<juce::Image>& newFrames);
    // Loads base name + i + ".png" for i = 0 .. count-1 from the resources, takes
    // the first frame's size and shows these frames from now on.
    void loadFrames(const juce::String& baseName, int count);

    ActivityBits getActivityMask() const { return activityMask; }
    int getFrame() const { return currentFrame; }
    int getFrameCount() const { return static_cast<int>(frames.size()); }
    // Time of the last activity in milliseconds; 0 when idle.
    int64_t getLastActivity() const { return lastActivity; }
    void setLastActivity(int64_t time) { lastActivity = time; }

    // Loads base name + i + ".png" for i = 0 .. count-1; frames that cannot be
    // loaded stay invalid images.
    static std::vector<juce::Image> loadFrameImages(const juce::String& baseName, int count);

private:
    ActivityBits activityMask;
    std::vector<juce::Image> frames;
    int currentFrame = 0;
    int64_t lastActivity;

    JUCE_DECLARE_NON_COPYABLE(ImageActive)
};

} // namespace Tr
