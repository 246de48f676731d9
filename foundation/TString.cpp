#include "foundation/TString.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <ostream>

namespace Tr {

namespace {

// The shared empty buffer is constant-initialised, so it exists before any
// dynamic initialisation runs: an empty TString can be made at any time.
// It is never written and never counted: taking or dropping a reference to
// it is free, and it can never be freed.
TString::Buffer gEmptyBuffer{{1}, nullptr, 0, {'\0'}};

inline char upperAscii(char c) noexcept
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool isBlankOrControl(char c) noexcept
{
    return static_cast<unsigned char>(c) <= 32;
}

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

inline int clampedLength(const char* text, int maxChars) noexcept
{
    if (text == nullptr || maxChars <= 0)
        return 0;
    return static_cast<int>(strnlen(text, static_cast<size_t>(maxChars)));
}

TString::Buffer* allocateBuffer(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    void* memory = std::malloc(offsetof(TString::Buffer, chars) + static_cast<size_t>(capacity) + 1);
    if (memory == nullptr)
        throw std::bad_alloc();
    auto* b = static_cast<TString::Buffer*>(memory);
    new (&b->refs) std::atomic<int32_t>(1);
    b->cache = nullptr;
    b->capacity = capacity;
    b->chars[0] = '\0';
    return b;
}

inline void retain(TString::Buffer* b) noexcept
{
    if (b != &gEmptyBuffer)
        b->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(TString::Buffer* b) noexcept
{
    if (b == &gEmptyBuffer)
        return;
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (b->cache != nullptr) {
        std::free(b->cache->entries[0].buffer);
        std::free(b->cache->entries[1].buffer);
        std::free(b->cache);
    }
    b->refs.~atomic();
    std::free(b);
}

inline bool isUnique(const TString::Buffer* b) noexcept
{
    return b != &gEmptyBuffer && b->refs.load(std::memory_order_acquire) <= 1;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and buffer handling

TString::TString() noexcept : buf_(&gEmptyBuffer) {}

TString::TString(const TString& other) noexcept : buf_(other.buf_)
{
    retain(buf_);
}

TString::TString(TString&& other) noexcept : buf_(other.buf_)
{
    other.buf_ = &gEmptyBuffer;
}

TString::TString(const char* text, int maxChars) : buf_(&gEmptyBuffer)
{
    assign(text, maxChars);
}

TString::TString(const char* text) : buf_(&gEmptyBuffer)
{
    if (text != nullptr && *text != '\0') {
        size_t n = std::strlen(text);
        buf_ = allocateBuffer(static_cast<int>(n));
        std::memcpy(buf_->chars, text, n + 1);
    }
}

TString::TString(const TString& other, int capacity) : buf_(nullptr)
{
    int len = other.length();
    buf_ = allocateBuffer(std::max(capacity, len));
    std::memcpy(buf_->chars, other.c_str(), static_cast<size_t>(len) + 1);
}

TString::TString(char c) : buf_(&gEmptyBuffer)
{
    assignChar(c);
}

TString::~TString()
{
    release(buf_);
}

TString& TString::operator=(const TString& other) noexcept
{
    if (buf_ != other.buf_) {
        retain(other.buf_);
        release(buf_);
        buf_ = other.buf_;
    }
    return *this;
}

TString& TString::operator=(TString&& other) noexcept
{
    if (this != &other) {
        release(buf_);
        buf_ = other.buf_;
        other.buf_ = &gEmptyBuffer;
    }
    return *this;
}

TString& TString::operator=(const char* text)
{
    assign(text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
    return *this;
}

TString TString::withCapacity(int capacity)
{
    return TString(allocateBuffer(capacity));
}

void TString::changed() noexcept
{
    if (buf_->cache != nullptr) {
        buf_->cache->entries[0].valid = 0;
        buf_->cache->entries[1].valid = 0;
    }
}

void TString::makeUnique(int capacity)
{
    if (buf_->capacity >= capacity && isUnique(buf_))
        return;
    Buffer* fresh = allocateBuffer(std::max(capacity, static_cast<int>(buf_->capacity)));
    std::memcpy(fresh->chars, buf_->chars, std::strlen(buf_->chars) + 1);
    release(buf_);
    buf_ = fresh;
}

void TString::resetUnique(int capacity)
{
    if (buf_->capacity >= capacity && isUnique(buf_)) {
        buf_->chars[0] = '\0';
        changed();
        return;
    }
    Buffer* fresh = allocateBuffer(std::max(capacity, static_cast<int>(buf_->capacity)));
    release(buf_);
    buf_ = fresh;
}

void TString::assign(const char* text, int maxChars)
{
    int n = clampedLength(text, maxChars);
    if (n == 0) {
        clear();
        return;
    }
    // The source may lie inside our own buffer; it never needs a reallocation
    // then (n <= capacity), or the shared old buffer stays alive for the copy.
    if (buf_->capacity >= n && isUnique(buf_)) {
        std::memmove(buf_->chars, text, static_cast<size_t>(n));
        buf_->chars[n] = '\0';
        changed();
        return;
    }
    Buffer* fresh = allocateBuffer(n);
    std::memcpy(fresh->chars, text, static_cast<size_t>(n));
    fresh->chars[n] = '\0';
    release(buf_);
    buf_ = fresh;
}

void TString::assignChar(char c)
{
    if (c == '\0') {
        clear();
        return;
    }
    resetUnique(1);
    buf_->chars[0] = c;
    buf_->chars[1] = '\0';
    changed();
}

void TString::clear()
{
    if (isUnique(buf_)) {
        buf_->chars[0] = '\0';
        changed();
        return;
    }
    release(buf_);
    buf_ = &gEmptyBuffer;
}

int TString::length() const noexcept
{
    return static_cast<int>(std::strlen(buf_->chars));
}

void TString::setLength(int n)
{
    if (n < 0)
        n = 0;
    makeUnique(n);
    if (n < length()) {
        buf_->chars[n] = '\0';
        changed();
    }
}

int TString::referenceCount() const noexcept
{
    return buf_->refs.load(std::memory_order_acquire);
}

TString::ConversionCache* TString::conversionCache()
{
    makeUnique(length());
    if (buf_->cache == nullptr) {
        auto* cache = static_cast<ConversionCache*>(std::calloc(1, sizeof(ConversionCache)));
        if (cache == nullptr)
            throw std::bad_alloc();
        buf_->cache = cache;
    }
    return buf_->cache;
}

const TString& emptyString()
{
    static const TString empty;
    return empty;
}

// ---------------------------------------------------------------------------
// Comparison and search

bool TString::equals(const TString& other) const noexcept
{
    return buf_ == other.buf_ || std::strcmp(buf_->chars, other.buf_->chars) == 0;
}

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
        return r < 0 ? 1 : (r > 0 ? -1 : 0);
    }
    for (;; ++a, ++b) {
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
    int start = position <= 0 ? 0 : position - 1;
    int len = length();
    int n = static_cast<int>(std::strlen(text));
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
    return matchesAt(text, len - n + 1, ignoreCase);
}

int TString::indexOf(const char* text, bool ignoreCase) const
{
    if (text == nullptr || *text == '\0')
        return -1;
    if (!ignoreCase) {
        const char* hit = std::strstr(buf_->chars, text);
        return hit == nullptr ? -1 : static_cast<int>(hit - buf_->chars);
    }
    TString hay = toLowerCase();
    TString needle = TString(text).toLowerCase();
    return hay.indexOf(needle.c_str(), false);
}

int TString::indexOfChar(char c) const noexcept
{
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

// ---------------------------------------------------------------------------
// Copies and changes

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
    std::memmove(buf_->chars + i, buf_->chars + i + 1, static_cast<size_t>(len - i));
    changed();
}

TString TString::toUpperCase() const
{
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
    const char* s = buf_->chars;
    int len = length();
    int first = 0;
    while (first < len && isBlankOrControl(s[first]))
        ++first;
    int last = len;
    while (last > first && isBlankOrControl(s[last - 1]))
        --last;
    if (first == 0 && last == len)
        return *this;
    return TString(s + first, last - first);
}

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
    std::memcpy(r.buf_->chars + la, b, static_cast<size_t>(lb) + 1);
    return r;
}

TString operator+(const TString& a, const TString& b)
{
    if (a.isEmpty())
        return b;
    return a + b.c_str();
}

TString operator+(const TString& a, char b)
{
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

// ---------------------------------------------------------------------------
// Numbers (all accumulation in unsigned 32-bit: wrapping is the defined result)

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

int TString::toIntOrMinusOne() const noexcept
{
    int v;
    return toInt(v) ? v : -1;
}

int TString::toIntAtoi() const noexcept
{
    return static_cast<int>(std::strtol(buf_->chars, nullptr, 10));
}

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

bool TString::parseHexAt(int position, int count, int& value) const noexcept
{
    if (count <= 0) {
        value = 0;
        return true;
    }
    int len = length();
    int first = position - 1;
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
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    return TString(p);
}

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

// ---------------------------------------------------------------------------
// Formatting

TString TString::formatV(const char* fmt, va_list args)
{
    if (fmt == nullptr)
        return TString();
    char text[kMaxFormatted + 1];
    int n = std::vsnprintf(text, sizeof(text), fmt, args);
    if (n <= 0)
        return TString();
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

TString TString::format(const char* fmt)
{
    return formatUnchecked(fmt);
}

TString TString::format(const char* fmt, int a)
{
    return formatUnchecked(fmt, a);
}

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

// ---------------------------------------------------------------------------
// 16-bit text. UTF-16 units are decoded to wide characters (surrogate pairs
// joined) and converted with the C library in the current locale.

TString TString::fromWide(const char16_t* text)
{
    if (text == nullptr || *text == 0)
        return TString();
    return fromWString(std::u16string(text));
}

TString TString::fromWString(const std::u16string& text)
{
    if (text.empty())
        return TString();
    TString r;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c == 0)
            break;  // a TString ends at the first NUL
        size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<size_t>(-1)) {
            // Not representable in this locale.
            state = std::mbstate_t{};
            r.appendChar('?');
            continue;
        }
        r.append(bytes, static_cast<int>(n));
    }
    return r;
}

std::u16string TString::toWString() const
{
    std::u16string r;
    const char* p = buf_->chars;
    size_t left = std::strlen(p);
    std::mbstate_t state{};
    while (left > 0) {
        wchar_t wc = 0;
        size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // Invalid or cut-off sequence: keep the byte as its own code.
            state = std::mbstate_t{};
            r.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
            ++p;
            --left;
            continue;
        }
        if (n == 0)
            break;
        auto c = static_cast<char32_t>(wc);
        if (c >= 0x10000) {
            c -= 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(c));
        }
        p += n;
        left -= n;
    }
    return r;
}

bool wideStartsWith(const std::u16string& a, const std::u16string& b) noexcept
{
    return a.size() >= b.size() && a.compare(0, b.size(), b) == 0;
}

int wideLength(const char16_t* text) noexcept
{
    if (text == nullptr)
        return 0;
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// ---------------------------------------------------------------------------
// C-text helpers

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

void sortItems(uint32_t* items, int count, ItemCompare compare)
{
    if (items == nullptr || count <= 1 || compare == nullptr)
        return;
    std::stable_sort(items, items + count,
                     [compare](const uint32_t& a, const uint32_t& b) { return compare(&a, &b) < 0; });
}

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
    if (target != nullptr && count > 0)
        std::memset(target, 0, static_cast<size_t>(count));
}

void copyBytes(void* target, const void* source, int count) noexcept
{
    if (target != nullptr && source != nullptr && count > 0)
        std::memmove(target, source, static_cast<size_t>(count));
}

const char* findText(const char* text, const char* searched) noexcept
{
    if (text == nullptr || searched == nullptr)
        return nullptr;
    return std::strstr(text, searched);
}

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
