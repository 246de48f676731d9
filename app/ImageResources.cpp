/*
 * Turns a file name into an embedded resource and decodes it to an image. loadImage splits and
 * upper-cases the name, then passes it to loadImageResource, which finds, loads, decodes and frees
 * the data; each failure on the way gives a null image.
 */
#include "app/ImageResources.h"

#include "foundation/Resources.h"

namespace Tr {

juce::Image loadImageResource(const char* resourceName, const char* resourceType)
{
    if (resourceName == nullptr || resourceType == nullptr)
        return {};
    const EmbeddedResource* resource = findResource(resourceType, resourceName);
    if (resource == nullptr)
        return {};
    ResourceData data;
    if (!loadResourceData(resource, data))
        return {};
    juce::Image image;
    if (data.data != nullptr && data.size > 0)
        image = juce::ImageFileFormat::loadFrom(data.data, data.size);
    // Freed only after decoding, which reads straight from this buffer.
    freeResourceData(data);
    return image;
}

juce::Image loadImage(const char* fileName)
{
    if (fileName == nullptr)
        return {};
    const juce::String name = juce::String::fromUTF8(fileName);
    const int dot = name.lastIndexOfChar('.');
    // The last dot counts: "a.b.png" gives "A.B" and "PNG". A name with no dot (-1) or only a
    // leading one (0) has no base and gives a null image.
    if (dot <= 0)
        return {};
    const juce::String base = name.substring(0, dot).toUpperCase();
    const juce::String type = name.substring(dot + 1).toUpperCase();
    return loadImageResource(base.toRawUTF8(), type.toRawUTF8());
}

} // namespace Tr
