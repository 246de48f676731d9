// Numbers and formatting: decimal and hexadecimal text read and written
// (all accumulation in unsigned 32-bit: wrapping is the defined result), and
// printf-style formatting cut to kMaxFormatted characters.

#include "foundation/TString.h"
#include "foundation/TStringInternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Tr {

using TStringInternal::isBlankOrControl;

namespace {

// Accepts both letter cases. The parsers below rely on the -1 to tell where digits end or that a
// text is bad.
inline int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

// Reads from the last character to the first while the place value grows: "-12" adds 2, then 10,
// and the minus at index 0 turns 12 into -12. An empty text or a lone "-" gives true with 0. On
// failure value holds the digits right of the bad character, so "x12" returns false with 12.
bool TString::toInt(int& value) const noexcept
{
    value = 0;
    const char* s = buf_->chars;
    int len = length();
    uint32_t acc = 0;
    uint32_t place = 1;
    for (int i = len - 1; i >= 0; --i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            acc += static_cast<uint32_t>(c - '0') * place;
            place *= 10u;
            value = static_cast<int>(acc);
            continue;
        }
        if (c == '-' && i == 0) {
            value = static_cast<int>(0u - acc);
            return true;
        }
        return false;
    }
    return true;
}

// The partial value toInt leaves on failure is dropped. The text "-1" gives the same result as a
// bad text; callers that must tell them apart need toInt.
int TString::toIntOrMinusOne() const noexcept
{
    int v;
    return toInt(v) ? v : -1;
}

// Unlike toInt, takes a number at the start and ignores what follows: " 12ab" gives 12, and a text
// without a leading number gives 0.
int TString::toIntAtoi() const noexcept
{
    return static_cast<int>(std::strtol(buf_->chars, nullptr, 10));
}

// The whole text must be hex digits, with no sign, prefix or blank; an empty text gives 0.
// "FFFFFFFF" fills all 32 bits and also comes out as -1.
int TString::hexToInt() const noexcept
{
    const char* s = buf_->chars;
    uint32_t acc = 0;
    uint32_t place = 1;
    for (int i = length() - 1; i >= 0; --i) {
        int d = hexValue(s[i]);
        if (d < 0)
            return -1;
        acc += static_cast<uint32_t>(d) * place;
        place *= 16u;
    }
    return static_cast<int>(acc);
}

// The position counts from 1, so "x1F" with position 2 and count 2 gives 31. A count of zero or
// less succeeds with 0 before the position is even checked; every failure sets value to 0.
bool TString::parseHexAt(int position, int count, int& value) const noexcept
{
    if (count <= 0) {
        value = 0;
        return true;
    }
    int len = length();
    int first = position - 1;
    // Comparing count with len - first, rather than first + count with len, cannot overflow for a
    // huge count.
    if (first < 0 || first >= len || count > len - first) {
        value = 0;
        return false;
    }
    uint32_t acc = 0;
    for (int i = first; i < first + count; ++i) {
        int d = hexValue(buf_->chars[i]);
        if (d < 0) {
            value = 0;
            return false;
        }
        acc = acc * 16u + static_cast<uint32_t>(d);
    }
    value = static_cast<int>(acc);
    return true;
}

int TString::hexAtOrMinusOne(int position, int count) const noexcept
{
    int v;
    return parseHexAt(position, count, v) ? v : -1;
}

// The position counts from 0 here, unlike in parseHexAt. Skips blanks, then reads one word up to
// the next blank or the end: " 1F zz" gives 31. Only blanks left gives true with 0; a bad digit
// returns false and leaves value untouched.
bool TString::parseHexFrom(int position, unsigned& value) const noexcept
{
    int len = length();
    if (position < 0 || position >= len)
        return false;  // also covers an empty text at position 0
    const char* p = buf_->chars + position;
    while (*p != '\0' && isBlankOrControl(*p))
        ++p;
    uint32_t acc = 0;
    for (; *p != '\0' && !isBlankOrControl(*p); ++p) {
        int d = hexValue(*p);
        if (d < 0)
            return false;
        acc = acc * 16u + static_cast<uint32_t>(d);
    }
    value = acc;
    return true;
}

// Returns how many characters the number takes from the position (counted from 1), sign and prefix
// included, or 0 with value untouched when there is none. "-0x1F" gives -31 and returns 5; "12ab"
// gives 12 and returns 2.
int parseIntegerAt(const char* text, int position, int& value)
{
    if (text == nullptr)
        return 0;
    if (position < 1)
        position = 1;
    int len = static_cast<int>(std::strlen(text));
    int start = position - 1;
    if (start >= len)
        return 0;
    int i = start;
    bool negative = false;
    bool signSeen = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        signSeen = true;
        ++i;
    }
    bool hex = false;
    int zeroOfPrefix = -1;  // index of the "0" of a "0x" prefix
    if (text[i] == '$') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && text[i + 1] == 'x') {
        hex = true;
        zeroOfPrefix = i;
        i += 2;
    }
    // A sign may also follow the prefix, as in "$-5", but "-$-5" has two and is rejected.
    if (hex && (text[i] == '-' || text[i] == '+')) {
        if (signSeen)
            return 0;
        negative = text[i] == '-';
        ++i;
    }
    int digitsStart = i;
    while (text[i] != '\0' && (hex ? hexValue(text[i]) >= 0 : (text[i] >= '0' && text[i] <= '9')))
        ++i;
    if (i == digitsStart) {
        // Only the "0" and a sign before it count as read, so the "x" is left to the caller: "0xZ"
        // returns 1 and "-0x" returns 2.
        if (zeroOfPrefix >= 0) {
            // "0x" without digits is just the number 0.
            value = 0;
            return zeroOfPrefix + 1 - start;
        }
        return 0;
    }
    TString digits(text + digitsStart, i - digitsStart);
    int v = 0;
    if (hex)
        v = digits.hexToInt();
    else
        digits.toInt(v);
    // The digits of "-2147483648" have already wrapped to the negative minimum, which is the
    // wanted result, so only values that are not negative are negated.
    if (negative && v >= 0)
        v = static_cast<int>(0u - static_cast<uint32_t>(v));
    value = v;
    return i - start;
}

TString TString::fromInt(int value)
{
    char digits[16];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    // Negating as unsigned also works for the smallest int, whose magnitude 2147483648 does not
    // fit an int.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits are written backwards from the buffer's end; testing after the first one makes 0 come
    // out as "0".
    do {
        *--p = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return TString(p);
}

// Pads with zeros up to minDigits and keeps only the lowest maxDigits digits, which win when the
// two conflict: 10 with a minimum of 4 gives "000A". A negative value never shifts down to 0, so
// it always fills maxDigits: -1 with a maximum of 2 gives "FF".
TString TString::fromHex(int value, int minDigits, int maxDigits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (minDigits < 1)
        minDigits = 1;
    if (maxDigits < 1 || maxDigits > 8)
        maxDigits = 8;
    char digits[9];
    int n = 0;
    do {
        digits[8 - ++n] = kDigits[value & 0xF];
        value >>= 4;  // arithmetic: a negative value keeps its sign
    } while (n < maxDigits && (value != 0 || n < minDigits));
    digits[8] = '\0';
    return TString(digits + 8 - n, n);
}

TString TString::fromDouble(double value)
{
    // The largest double has 309 digits before the point, so every value fits.
    char text[400];
    std::snprintf(text, sizeof(text), "%3.1lf", value);
    return TString(text);
}

TString hexDump(const void* bytes, int count)
{
    if (bytes == nullptr || count <= 0)
        return TString();
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* b = static_cast<const unsigned char*>(bytes);
    TString r;
    // Two digits a byte and a space between bytes: 3 bytes take 8 characters.
    r.resetUnique(count * 3 - 1);
    char* out = const_cast<char*>(r.c_str());
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            *out++ = ' ';
        *out++ = kDigits[b[i] >> 4];
        *out++ = kDigits[b[i] & 0xF];
    }
    *out = '\0';
    return r;
}

bool isDigitChar(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isHexDigitChar(char c) noexcept
{
    return hexValue(c) >= 0;
}

TString TString::formatV(const char* fmt, va_list args)
{
    if (fmt == nullptr)
        return TString();
    char text[kMaxFormatted + 1];
    int n = std::vsnprintf(text, sizeof(text), fmt, args);
    if (n <= 0)
        return TString();
    // vsnprintf returns the length the full text would have had, which may exceed what was stored,
    // hence the limit.
    return TString(text, std::min(n, kMaxFormatted));
}

TString TString::formatC(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    TString r = formatV(fmt, args);
    va_end(args);
    return r;
}

TString TString::formatUnchecked(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    TString r = formatV(fmt, args);
    va_end(args);
    return r;
}

// The text is still read as a format here, so a literal percent sign must be written "%%".
TString TString::format(const char* fmt)
{
    return formatUnchecked(fmt);
}

TString TString::format(const char* fmt, int a)
{
    return formatUnchecked(fmt, a);
}

// A variadic call needs the plain char pointer for %s, so the overloads pass c_str().
TString TString::format(const char* fmt, const TString& a)
{
    return formatUnchecked(fmt, a.c_str());
}

TString TString::format(const char* fmt, const TString& a, const TString& b)
{
    return formatUnchecked(fmt, a.c_str(), b.c_str());
}

TString TString::format(const char* fmt, const TString& a, int b)
{
    return formatUnchecked(fmt, a.c_str(), b);
}

TString TString::format(const char* fmt, const TString& a, int b, int c)
{
    return formatUnchecked(fmt, a.c_str(), b, c);
}

TString TString::format(const char* fmt, const TString& a, const TString& b, const TString& c)
{
    return formatUnchecked(fmt, a.c_str(), b.c_str(), c.c_str());
}

TString TString::format(const char* fmt, const TString& a, const TString& b, const TString& c,
                        const TString& d)
{
    return formatUnchecked(fmt, a.c_str(), b.c_str(), c.c_str(), d.c_str());
}

} // namespace Tr
