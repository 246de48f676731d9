#pragma once

// The picture of one unit slot: the "exists" image while a unit is bound to
// the slot, else the "not exists" image; drawn fully opaque while the current
// project uses the slot, half transparent otherwise.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Tr {

class DeviceImage : public juce::Component, private juce::AsyncUpdater {
public:
    // Loads both images from the resources; throws Exception
    // "ERROR: unable to load device image '<file>'" when one is missing (the
    // exists image is tried first). The size is the exists image's.
    DeviceImage(const juce::String& existsImageFile, const juce::String& notExistsImageFile);
    ~DeviceImage() override;

    // Any thread. Stores both states; when either changed, the image is
    // repainted on the message thread. Returns whether either changed.
    bool setState(bool exists, bool used);

    bool isExists() const { return exists.load(); }
    bool isUsed() const { return used.load(); }
    // Whether a repaint asked for by setState has not been carried out yet.
    bool isRepaintPending() const { return isUpdatePending(); }

    void paint(juce::Graphics& g) override;

private:
    void handleAsyncUpdate() override;

    juce::Image existsImage;
    juce::Image notExistsImage;
    std::atomic<bool> exists{false};
    std::atomic<bool> used{false};

    JUCE_DECLARE_NON_COPYABLE(DeviceImage)
};

} // namespace Tr
