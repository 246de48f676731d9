// Plain C-text helpers declared with TString, and printing a TString to a
// stream.

#include "foundation/TString.h"
#include "foundation/TStringInternal.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace Tr {

using TStringInternal::clampedLength;
using TStringInternal::upperAscii;

namespace {

// Letters outside A to Z pass through unchanged, so bytes of multi-byte characters are not
// altered.
inline char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

void upperCaseInPlace(char* text) noexcept
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        *text = upperAscii(*text);
}

void lowerCaseInPlace(char* text) noexcept
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        *text = lowerAscii(*text);
}

// Items that compare equal keep their relative order. compare receives pointers to two items, not
// the item values.
void sortItems(uint32_t* items, int count, ItemCompare compare)
{
    if (items == nullptr || count <= 1 || compare == nullptr)
        return;
    std::stable_sort(items, items + count,
                     [compare](const uint32_t& a, const uint32_t& b) { return compare(&a, &b) < 0; });
}

// Binary search over the range lo to hi. With five items the first probe is index 2; if that item
// sorts before the key, lo becomes 3 and index 3 is probed next. Among several equal items it
// returns the one it happens to meet. compare gets a pointer to the item first and the key second.
int bisectItems(const uint32_t* items, int count, const void* key, ItemCompare compare)
{
    if (items == nullptr || compare == nullptr)
        return -1;
    int lo = 0;
    int hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(&items[mid], key);
        if (c == 0)
            return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void zeroFill(void* target, int count) noexcept
{
    // A negative count would become a huge size_t in the cast, so it is refused first.
    if (target != nullptr && count > 0)
        std::memset(target, 0, static_cast<size_t>(count));
}

void copyBytes(void* target, const void* source, int count) noexcept
{
    // memmove, unlike memcpy, allows the two ranges to overlap.
    if (target != nullptr && source != nullptr && count > 0)
        std::memmove(target, source, static_cast<size_t>(count));
}

const char* findText(const char* text, const char* searched) noexcept
{
    if (text == nullptr || searched == nullptr)
        return nullptr;
    return std::strstr(text, searched);
}

// Reads at most maxChars bytes, so the text needs no NUL when it fills that range.
int boundedLength(const char* text, int maxChars) noexcept
{
    return clampedLength(text, maxChars);
}

void PrintTo(const TString& s, std::ostream* os)
{
    *os << '"' << s.c_str() << '"';
}

std::ostream& operator<<(std::ostream& os, const TString& s)
{
    return os << s.c_str();
}

} // namespace Tr
