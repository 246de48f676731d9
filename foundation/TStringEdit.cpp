// Copies and changes: substrings, appending, case, trimming, unescaping and
// concatenation.

#include "foundation/TString.h"
#include "foundation/TStringInternal.h"

#include <cstring>

namespace Tr {

using TStringInternal::clampedLength;
using TStringInternal::isBlankOrControl;

// The start counts from 0 and a negative count means the rest of the text. A count that is too
// large is cut: on "hello", start 3 with count 10 gives "lo".
TString TString::substring(int start, int count) const
{
    if (start < 0)
        start = 0;
    int len = length();
    if (start >= len || count == 0)
        return TString();
    int available = len - start;
    int n = (count < 0 || count > available) ? available : count;
    return TString(buf_->chars + start, n);
}

void TString::append(const char* text, int maxChars)
{
    int n = clampedLength(text, maxChars);
    if (n == 0)
        return;
    int len = length();
    const char* start = buf_->chars;
    // A pointer anywhere in our own buffer counts as a part of ourselves. The nested call then
    // works from a separate buffer, so it does not come back to this branch.
    if (text >= start && text <= start + buf_->capacity) {
        // Appending a part of ourselves: copy it first, growing may free it.
        TString part(text, n);
        append(part.c_str(), n);
        return;
    }
    makeUnique(len + n);
    std::memcpy(buf_->chars + len, text, static_cast<size_t>(n));
    buf_->chars[len + n] = '\0';
    changed();
}

void TString::append(const char* text)
{
    if (text != nullptr)
        append(text, static_cast<int>(std::strlen(text)));
}

void TString::append(const TString& text)
{
    if (text.isEmpty())
        return;
    // A buffer with a conversion cache is kept and filled instead, so that the cache's allocations
    // remain with this text.
    if (isEmpty() && buf_->cache == nullptr) {
        *this = text;  // nothing to keep: share the other's buffer
        return;
    }
    TString keep(text);  // stays valid even when text is *this
    append(keep.c_str(), keep.length());
}

void TString::appendChar(char c)
{
    if (c == '\0')
        return;
    int len = length();
    makeUnique(len + 1);
    buf_->chars[len] = c;
    buf_->chars[len + 1] = '\0';
    changed();
}

void TString::removeCharAt(int i)
{
    if (i < 0)
        i = 0;
    int len = length();
    if (i >= len)
        return;
    makeUnique(len);
    // Moves len - i bytes, which includes the NUL: removing index 1 from "abc" shifts "c" and the
    // terminator down by one.
    std::memmove(buf_->chars + i, buf_->chars + i + 1, static_cast<size_t>(len - i));
    changed();
}

TString TString::toUpperCase() const
{
    // This constructor makes a real copy with at least the text's length as capacity, so changing
    // case in place cannot reach texts that share our buffer.
    TString r(*this, 0);
    upperCaseInPlace(r.buf_->chars);
    return r;
}

TString TString::toLowerCase() const
{
    TString r(*this, 0);
    lowerCaseInPlace(r.buf_->chars);
    return r;
}

TString TString::trimmed() const
{
    // Scans inwards from both ends, treating every byte up to 32 as blank. The last > first bound
    // stops the second scan on a text of blanks alone, which gives an empty result.
    const char* s = buf_->chars;
    int len = length();
    int first = 0;
    while (first < len && isBlankOrControl(s[first]))
        ++first;
    int last = len;
    while (last > first && isBlankOrControl(s[last - 1]))
        --last;
    // With nothing to trim, the result shares this buffer instead of copying it.
    if (first == 0 && last == len)
        return *this;
    return TString(s + first, last - first);
}

// Blanks and control characters inside the text go too: " a b " becomes "ab". The result cannot
// outgrow the source, so its length is enough capacity.
TString TString::withoutBlanks() const
{
    int len = length();
    TString r = withCapacity(len);
    int n = 0;
    for (const char* p = buf_->chars; *p != '\0'; ++p)
        if (!isBlankOrControl(*p))
            r.buf_->chars[n++] = *p;
    r.buf_->chars[n] = '\0';
    return r;
}

TString TString::unescape() const
{
    // An escape turns two characters into one, so the output fits in the source's length.
    TString r = withCapacity(length());
    char* out = r.buf_->chars;
    for (const char* p = buf_->chars; *p != '\0'; ++p) {
        if (*p != '\\') {
            *out++ = *p;
            continue;
        }
        ++p;
        if (*p == '\0')
            break;  // a trailing backslash is dropped
        switch (*p) {
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        case 'a': *out++ = '\b'; break;
        // Other escaped characters stand for themselves, so a doubled backslash yields a single
        // one.
        default: *out++ = *p; break;
        }
    }
    *out = '\0';
    return r;
}

TString operator+(const TString& a, const char* b)
{
    int la = a.length();
    int lb = b == nullptr ? 0 : static_cast<int>(std::strlen(b));
    if (lb == 0)
        return a;
    TString r = TString::withCapacity(la + lb);
    std::memcpy(r.buf_->chars, a.c_str(), static_cast<size_t>(la));
    // One byte more than lb brings the NUL of b along and terminates the result.
    std::memcpy(r.buf_->chars + la, b, static_cast<size_t>(lb) + 1);
    return r;
}

TString operator+(const TString& a, const TString& b)
{
    // With either side empty, the other is returned sharing its buffer: here for a, in the
    // overload below for b.
    if (a.isEmpty())
        return b;
    return a + b.c_str();
}

TString operator+(const TString& a, char b)
{
    // A NUL character makes s an empty text, so adding it leaves a as it is.
    char s[2] = {b, '\0'};
    return a + s;
}

TString operator+(char a, const TString& b)
{
    char s[2] = {a, '\0'};
    return s + b;
}

TString operator+(const char* a, const TString& b)
{
    int la = a == nullptr ? 0 : static_cast<int>(std::strlen(a));
    if (la == 0)
        return b;
    int lb = b.length();
    TString r = TString::withCapacity(la + lb);
    std::memcpy(r.buf_->chars, a, static_cast<size_t>(la));
    std::memcpy(r.buf_->chars + la, b.c_str(), static_cast<size_t>(lb) + 1);
    return r;
}

} // namespace Tr
