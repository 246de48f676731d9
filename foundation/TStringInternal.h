#pragma once

// Character helpers shared by the files that make up TString and the C-text
// helpers declared with it; nothing outside those files includes this.

#include <cstring>

namespace Tr::TStringInternal {

inline char upperAscii(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool isBlankOrControl(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 32;
}

inline int clampedLength(const char* text, int maxChars) noexcept
{
    if (text == nullptr || maxChars <= 0)
        return 0;
    return static_cast<int>(strnlen(text, static_cast<size_t>(maxChars)));
}

} // namespace Tr::TStringInternal
