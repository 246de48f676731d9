// 16-bit text. UTF-16 units are decoded to wide characters (surrogate pairs
// joined) and converted with the C library in the current locale.

#include "foundation/TString.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

namespace Tr {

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

} // namespace Tr
