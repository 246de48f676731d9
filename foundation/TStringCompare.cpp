// Comparison and search: equality, ordering, matching at a place, and
// finding texts and characters.

#include "foundation/TString.h"
#include "foundation/TStringInternal.h"

#include <cstring>

namespace Tr {

using TStringInternal::upperAscii;

bool TString::equals(const TString& other) const noexcept
{
    // Texts on the same buffer are equal without looking at a character.
    return buf_ == other.buf_ || std::strcmp(buf_->chars, other.buf_->chars) == 0;
}

// A null text counts as empty, so it equals an empty TString.
bool TString::equalsCString(const char* text) const noexcept
{
    return std::strcmp(buf_->chars, text == nullptr ? "" : text) == 0;
}

bool TString::equalsIgnoreCase(const char* text) const noexcept
{
    const char* a = buf_->chars;
    const char* b = text == nullptr ? "" : text;
    for (;; ++a, ++b) {
        if (upperAscii(*a) != upperAscii(*b))
            return false;
        // Both characters matched at this point, so a NUL here ends both texts at once.
        if (*a == '\0')
            return true;
    }
}

bool TString::operator<(const TString& other) const noexcept
{
    // strcmp compares as unsigned char.
    return std::strcmp(buf_->chars, other.buf_->chars) < 0;
}

int compareText(const char* a, const char* b, bool ignoreCase)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    if (!ignoreCase) {
        int r = std::strcmp(a, b);
        // The sign is the reverse of strcmp's: "a" against "b" gives 1, because b sorts after a.
        return r < 0 ? 1 : (r > 0 ? -1 : 0);
    }
    for (;; ++a, ++b) {
        // Compared as signed values, bytes from 0x80 up sort before ASCII in this branch, whereas
        // strcmp above puts them after it.
        auto ca = static_cast<signed char>(upperAscii(*a));
        auto cb = static_cast<signed char>(upperAscii(*b));
        if (ca != cb)
            return ca < cb ? 1 : -1;
        if (ca == 0)
            return 0;
    }
}

int TString::compare(const TString& other, bool ignoreCase) const noexcept
{
    return compareText(buf_->chars, other.buf_->chars, ignoreCase);
}

bool TString::matchesAt(const char* text, int position, bool ignoreCase) const noexcept
{
    if (text == nullptr)
        text = "";
    // Positions count from 1, and anything lower means the start. For "lo" at position 4 of
    // "hello", start is 3 and the two remaining characters are just enough.
    int start = position <= 0 ? 0 : position - 1;
    int len = length();
    int n = static_cast<int>(std::strlen(text));
    // Subtracting start, rather than adding n to it, avoids overflow for a large position; the
    // first test keeps the difference from going negative.
    if (start > len || n > len - start)
        return false;
    const char* p = buf_->chars + start;
    for (int i = 0; i < n; ++i) {
        char a = p[i];
        char b = text[i];
        if (ignoreCase) {
            a = upperAscii(a);
            b = upperAscii(b);
        }
        if (a != b)
            return false;
    }
    return true;
}

bool TString::startsWith(const char* text, bool ignoreCase) const noexcept
{
    return matchesAt(text, 1, ignoreCase);
}

bool TString::endsWith(const char* text, bool ignoreCase) const noexcept
{
    if (text == nullptr)
        return true;
    int len = length();
    int n = static_cast<int>(std::strlen(text));
    if (n > len)
        return false;
    // Turns the length difference into a 1-based position: "lo" in "hello" gives 5 - 2 + 1 = 4.
    return matchesAt(text, len - n + 1, ignoreCase);
}

int TString::indexOf(const char* text, bool ignoreCase) const
{
    // An empty search text is not found, so contains("") is false although startsWith("") is true.
    if (text == nullptr || *text == '\0')
        return -1;
    if (!ignoreCase) {
        const char* hit = std::strstr(buf_->chars, text);
        return hit == nullptr ? -1 : static_cast<int>(hit - buf_->chars);
    }
    // Lower-casing changes no lengths, so an index found in the copy is also right for this text.
    TString hay = toLowerCase();
    TString needle = TString(text).toLowerCase();
    return hay.indexOf(needle.c_str(), false);
}

int TString::indexOfChar(char c) const noexcept
{
    // strchr would match the terminating NUL and report the length as a hit.
    if (c == '\0')
        return -1;
    const char* hit = std::strchr(buf_->chars, c);
    return hit == nullptr ? -1 : static_cast<int>(hit - buf_->chars);
}

int TString::lastIndexOfChar(char c) const noexcept
{
    if (c == '\0')
        return -1;
    const char* hit = std::strrchr(buf_->chars, c);
    return hit == nullptr ? -1 : static_cast<int>(hit - buf_->chars);
}

} // namespace Tr
