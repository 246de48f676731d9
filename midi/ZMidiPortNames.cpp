/*
 * Strips port names of unwanted characters and side prefixes and builds the listed names. The
 * translated texts are looked up on first use and kept, so a later language change does not reach
 * them.
 */
#include "midi/ZMidiPortNames.h"

#include "foundation/Translate.h"

#include <cstring>

namespace Tr {

namespace {

constexpr const char* kFromPrefix = "From ";
constexpr const char* kToPrefix = "To ";

bool isForbiddenPortChar(unsigned code)
{
    // The 0x80 limit comes before strchr, which narrows its argument to char: U+0122 would become
    // 0x22, the double quote, and be dropped. Code 0 is caught by the first test.
    return code <= 0x20 || (code < 0x80 && std::strchr("'\\/:*?<>\"", static_cast<int>(code)) != nullptr);
}

const TString& virtualInText()
{
    static const TString text = translate("Virtual In");
    return text;
}

const TString& virtualOutText()
{
    static const TString text = translate("Virtual Out");
    return text;
}

} // namespace

TString cleanPortName(const TString& text)
{
    TString result;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.charAt(i);
        if (!isForbiddenPortChar(static_cast<unsigned char>(c)))
            result.appendChar(c);
    }
    return result;
}

std::u16string cleanPortNameW(const std::u16string& text)
{
    std::u16string result;
    for (char16_t c : text)
        if (!isForbiddenPortChar(c))
            result.push_back(c);
    return result;
}

const TString& fromSidePrefix()
{
    static const TString text = translate(kFromPrefix);
    return text;
}

const TString& toSidePrefix()
{
    static const TString text = translate(kToPrefix);
    return text;
}

TString removeSidePrefix(const TString& text, bool toSide)
{
    const TString& translated = toSide ? toSidePrefix() : fromSidePrefix();
    const char* english = toSide ? kToPrefix : kFromPrefix;
    // At most one prefix goes: "From From A" becomes "From A".
    if (!translated.isEmpty() && text.startsWith(translated))
        return text.substring(translated.length());
    if (!translated.equalsCString(english) && text.startsWith(english))
        return text.substring(static_cast<int>(std::strlen(english)));
    return text;
}

TString makePortDisplayName(const TString& sideName, bool isInput)
{
    // With untranslated texts, "To Synth" as an input becomes "Synth Virtual In"; passing that
    // result in again adds no second suffix.
    TString name = removeSidePrefix(sideName, isInput);
    const TString& suffix = isInput ? virtualInText() : virtualOutText();
    if (!name.endsWith(suffix)) {
        name += " ";
        name += suffix;
    }
    return name;
}

std::u16string toPortText(const TString& text)
{
    return text.toWString();
}

TString fromPortText(const char16_t* text)
{
    return text == nullptr ? TString() : TString::fromWide(text);
}

} // namespace Tr
