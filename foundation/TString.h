#pragma once

// TString: the system's 8-bit text value. Copies share one heap buffer whose
// reference count changes atomically; every change first makes the buffer
// unshared (copy on write), so copies may travel freely between threads.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

namespace Tr {

class TString {
public:
    // One slot of a buffer's conversion cache. The buffer pointer, when set,
    // must come from malloc: the cache frees it with the last reference.
    struct ConversionCacheEntry {
        void* buffer;
        int32_t word;
        int32_t valid;
    };
    struct ConversionCache {
        ConversionCacheEntry entries[2];
    };

    // The shared buffer: count, cache, capacity, then the characters and NUL.
    struct Buffer {
        std::atomic<int32_t> refs;
        ConversionCache* cache;
        int32_t capacity;
        char chars[1];
    };

    TString() noexcept;
    TString(const TString& other) noexcept;
    TString(TString&& other) noexcept;
    TString(const char* text, int maxChars);
    TString(const char* text);  // NOLINT: implicit on purpose, C text converts freely
    TString(const TString& other, int capacity);
    explicit TString(char c);  // a text of at most one character ('\0' gives "")
    ~TString();

    TString& operator=(const TString& other) noexcept;
    TString& operator=(TString&& other) noexcept;
    TString& operator=(const char* text);

    void assign(const char* text, int maxChars);
    void assignChar(char c);
    void clear();
    void makeUnique(int capacity);
    void resetUnique(int capacity);

    const char* c_str() const noexcept { return buf_->chars; }
    char charAt(int i) const noexcept { return buf_->chars[i]; }
    int length() const noexcept;
    bool isEmpty() const noexcept { return buf_->chars[0] == '\0'; }
    void setLength(int n);
    int capacity() const noexcept { return buf_->capacity; }

    // Introspection of the shared buffer (tests and diagnostics).
    bool sharesBufferWith(const TString& other) const noexcept { return buf_ == other.buf_; }
    int referenceCount() const noexcept;

    // The buffer's conversion cache, created (on an unshared buffer) when absent.
    // Every later change of the text clears its valid flags.
    ConversionCache* conversionCache();

    // Comparison and search.
    bool operator==(const TString& other) const noexcept { return equals(other); }
    bool operator!=(const TString& other) const noexcept { return !equals(other); }
    bool operator==(const char* text) const noexcept { return equalsCString(text); }
    bool operator!=(const char* text) const noexcept { return !equalsCString(text); }
    bool operator<(const TString& other) const noexcept;
    bool equals(const TString& other) const noexcept;
    bool equalsCString(const char* text) const noexcept;
    bool equalsIgnoreCase(const TString& other) const noexcept { return equalsIgnoreCase(other.c_str()); }
    bool equalsIgnoreCase(const char* text) const noexcept;
    int compare(const TString& other, bool ignoreCase = false) const noexcept;

    bool matchesAt(const char* text, int position, bool ignoreCase = false) const noexcept;
    bool matchesAt(const TString& text, int position, bool ignoreCase = false) const noexcept
    {
        return matchesAt(text.c_str(), position, ignoreCase);
    }
    bool startsWith(const char* text, bool ignoreCase = false) const noexcept;
    bool startsWith(const TString& text, bool ignoreCase = false) const noexcept
    {
        return startsWith(text.c_str(), ignoreCase);
    }
    bool endsWith(const char* text, bool ignoreCase = false) const noexcept;
    bool endsWith(const TString& text, bool ignoreCase = false) const noexcept
    {
        return endsWith(text.c_str(), ignoreCase);
    }
    int indexOf(const char* text, bool ignoreCase = false) const;
    int indexOf(const TString& text, bool ignoreCase = false) const { return indexOf(text.c_str(), ignoreCase); }
    bool contains(const char* text, bool ignoreCase = false) const { return indexOf(text, ignoreCase) != -1; }
    bool contains(const TString& text, bool ignoreCase = false) const { return indexOf(text, ignoreCase) != -1; }
    int indexOfChar(char c) const noexcept;
    int lastIndexOfChar(char c) const noexcept;

    // Copies and changes.
    TString substring(int start, int count = -1) const;
    void append(const char* text, int maxChars);
    void append(const char* text);
    void append(const TString& text);
    void appendChar(char c);
    TString& operator+=(const TString& text)
    {
        append(text);
        return *this;
    }
    TString& operator+=(const char* text)
    {
        append(text);
        return *this;
    }
    TString& operator+=(char c)
    {
        appendChar(c);
        return *this;
    }
    void removeCharAt(int i);
    TString toUpperCase() const;
    TString toLowerCase() const;
    TString trimmed() const;
    TString withoutBlanks() const;
    TString unescape() const;

    // Numbers.
    bool toInt(int& value) const noexcept;
    int toIntOrMinusOne() const noexcept;
    int toIntAtoi() const noexcept;
    int hexToInt() const noexcept;
    bool parseHexAt(int position, int count, int& value) const noexcept;
    int hexAtOrMinusOne(int position, int count) const noexcept;
    bool parseHexFrom(int position, unsigned& value) const noexcept;
    static TString fromInt(int value);
    static TString fromHex(int value, int minDigits = 1, int maxDigits = 8);
    static TString fromDouble(double value);

    // Formatting: at most 3999 characters; longer output is cut.
    static constexpr int kMaxFormatted = 3999;
    static TString format(const char* fmt);
    static TString format(const char* fmt, int a);
    static TString format(const char* fmt, const TString& a);
    static TString format(const char* fmt, const TString& a, const TString& b);
    static TString format(const char* fmt, const TString& a, int b);
    static TString format(const char* fmt, const TString& a, int b, int c);
    static TString format(const char* fmt, const TString& a, const TString& b, const TString& c);
    static TString format(const char* fmt, const TString& a, const TString& b, const TString& c,
                          const TString& d);
    // Any other mix of arguments: TString arguments stand for "%s", everything
    // else is passed on to printf unchanged.
    template <typename... Args>
    static TString format(const char* fmt, const Args&... args)
    {
        return formatUnchecked(fmt, passFormatArg(args)...);
    }
    template <typename... Args>
    static TString format(const TString& fmt, const Args&... args)
    {
        return formatUnchecked(fmt.c_str(), passFormatArg(args)...);
    }
    static TString formatV(const char* fmt, va_list args);
    static TString formatC(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    // 16-bit text, converted in the current locale of the C library.
    static TString fromWide(const char16_t* text);
    static TString fromWString(const std::u16string& text);
    std::u16string toWString() const;

private:
    explicit TString(Buffer* buffer) noexcept : buf_(buffer) {}
    static TString withCapacity(int capacity);
    void changed() noexcept;
    static TString formatUnchecked(const char* fmt, ...);

    static const char* passFormatArg(const TString& s) noexcept { return s.c_str(); }
    template <typename T>
    static const T& passFormatArg(const T& v) noexcept
    {
        return v;
    }
    template <typename T, std::size_t N>
    static const T* passFormatArg(const T (&v)[N]) noexcept
    {
        return v;
    }

    friend TString operator+(const TString& a, const char* b);
    friend TString operator+(const TString& a, const TString& b);
    friend TString operator+(const TString& a, char b);
    friend TString operator+(char a, const TString& b);
    friend TString operator+(const char* a, const TString& b);

    Buffer* buf_;
};

TString operator+(const TString& a, const char* b);
TString operator+(const TString& a, const TString& b);
TString operator+(const TString& a, char b);
TString operator+(char a, const TString& b);
TString operator+(const char* a, const TString& b);
inline bool operator==(const char* a, const TString& b) noexcept { return b.equalsCString(a); }
inline bool operator!=(const char* a, const TString& b) noexcept { return !b.equalsCString(a); }

// The shared empty string, valid for the life of the process.
const TString& emptyString();

// Three-way comparison of two C texts: 1 when b sorts after a, -1 when before, 0 when equal.
int compareText(const char* a, const char* b, bool ignoreCase);

// A signed decimal or hexadecimal ("$" or "0x") number inside a text, starting
// at a 1-based position. Returns the number of characters used (0: none).
int parseIntegerAt(const char* text, int position, int& value);
inline int parseIntegerAt(const TString& text, int position, int& value)
{
    return parseIntegerAt(text.c_str(), position, value);
}

// Upper-case hex bytes separated by single blanks.
TString hexDump(const void* bytes, int count);

bool isDigitChar(char c) noexcept;
bool isHexDigitChar(char c) noexcept;

bool wideStartsWith(const std::u16string& a, const std::u16string& b) noexcept;
int wideLength(const char16_t* text) noexcept;

// Plain C-text helpers.
void upperCaseInPlace(char* text) noexcept;
void lowerCaseInPlace(char* text) noexcept;
using ItemCompare = int (*)(const void* a, const void* b);
void sortItems(uint32_t* items, int count, ItemCompare compare);
// Index of an item equal to key in items sorted by compare, -1 when absent.
int bisectItems(const uint32_t* items, int count, const void* key, ItemCompare compare);
void zeroFill(void* target, int count) noexcept;
void copyBytes(void* target, const void* source, int count) noexcept;
const char* findText(const char* text, const char* searched) noexcept;
int boundedLength(const char* text, int maxChars) noexcept;

// Lets test frameworks print a TString readably.
void PrintTo(const TString& s, std::ostream* os);
std::ostream& operator<<(std::ostream& os, const TString& s);

} // namespace Tr
