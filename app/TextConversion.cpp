/*
 * Converts between TString and juce::String through UTF-8 bytes. Both toJuceString overloads end
 * in fromBytes, which checks the bytes first and falls back to one character per byte.
 */
#include "app/TextConversion.h"

#include <cstring>

namespace Tr {

namespace {

juce::String fromBytes(const char* text, size_t length)
{
    if (text == nullptr || length == 0)
        return {};
    if (juce::CharPointer_UTF8::isValidString(text, static_cast<int>(length)))
        return juce::String::fromUTF8(text, static_cast<int>(length));

    juce::String result;
    // The characters 0x80 to 0xFF take two bytes each in UTF-8, so twice the length is enough.
    result.preallocateBytes(length * 2);
    for (size_t i = 0; i < length; ++i)
        result += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(text[i])));
    return result;
}

} // namespace

TString toOwnString(const juce::String& text)
{
    return TString(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8()));
}

juce::String toJuceString(const TString& text)
{
    return fromBytes(text.c_str(), static_cast<size_t>(text.length()));
}

juce::String toJuceString(const char* text)
{
    return text == nullptr ? juce::String() : fromBytes(text, std::strlen(text));
}

} // namespace Tr
