/*
 * Draws one of two pictures, chosen by flags that other threads may set. setState stores the flags
 * and asks for an asynchronous update, handleAsyncUpdate turns that into a repaint on the message
 * thread, and paint reads the flags as they stand by then.
 */
#include "app/DeviceImage.h"

#include "app/ImageResources.h"
#include "app/TextConversion.h"
#include "foundation/Exception.h"

#include <mutex>

namespace Tr {

namespace {

juce::Image loadDeviceImage(const juce::String& file)
{
    juce::Image image = loadImage(file.toRawUTF8());
    if (!image.isValid())
        throw Exception(TString("ERROR: unable to load device image '") + toOwnString(file) + TString("'"));
    return image;
}

// setState may run on several threads at once (discovery, message thread):
// both states change together under this lock.
std::mutex stateLock;

} // namespace

DeviceImage::DeviceImage(const juce::String& existsImageFile, const juce::String& notExistsImageFile)
    : existsImage(loadDeviceImage(existsImageFile)), notExistsImage(loadDeviceImage(notExistsImageFile))
{
    setSize(existsImage.getWidth(), existsImage.getHeight());
}

DeviceImage::~DeviceImage()
{
    // An update still queued must not reach a deleted component.
    cancelPendingUpdate();
}

bool DeviceImage::setState(bool nowExists, bool nowUsed)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(stateLock);
        changed = exists.exchange(nowExists) != nowExists;
        // The exchange stands left of the ||, so used is stored even when exists has already
        // changed.
        changed = (used.exchange(nowUsed) != nowUsed) || changed;
    }
    if (changed)
        triggerAsyncUpdate();
    return changed;
}

void DeviceImage::paint(juce::Graphics& g)
{
    const juce::Image& image = exists.load() || !notExistsImage.isValid() ? existsImage : notExistsImage;
    g.setOpacity(used.load() ? 1.0f : 0.5f);
    g.drawImageAt(image, 0, 0);
}

void DeviceImage::handleAsyncUpdate()
{
    repaint();
}

} // namespace Tr
