#include "foundation/Translate.h"

#include "foundation/TIniFile.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tr {

namespace {

struct TranslationTable {
    std::mutex lock;
    TString fileName{"Language.ini"};
    std::unique_ptr<TIniFile> file; // null until first use
};

// Never destroyed: texts may still be translated by other objects' teardown.
TranslationTable& table()
{
    static TranslationTable* instance = new TranslationTable;
    return *instance;
}

bool isModifierChar(char c)
{
    // Argument numbers, flags, width, precision and length modifiers.
    return c != '\0' && std::strchr("0123456789$-+ #'*.hlLqjzZtI", c) != nullptr;
}

// Every conversion of a printf format as it is written, "%%" included. A
// conversion cut off by the end of the text or by a character that ends no
// conversion is kept as written too, so it has to match exactly as well.
std::vector<std::string> formatConversions(const char* text)
{
    std::vector<std::string> result;
    const char* p = text;
    while ((p = std::strchr(p, '%')) != nullptr) {
        const char* start = p++;
        while (isModifierChar(*p))
            ++p;
        if (*p != '\0')
            ++p; // the conversion character, or whatever ended the conversion
        result.emplace_back(start, static_cast<size_t>(p - start));
    }
    return result;
}

} // namespace

bool haveSameFormatConversions(const TString& a, const TString& b)
{
    return formatConversions(a.c_str()) == formatConversions(b.c_str());
}

TString translate(const char* text)
{
    if (text == nullptr)
        return TString();
    TString english(text);
    TString translated;
    {
        TranslationTable& t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        if (!t.file) {
            t.file = std::make_unique<TIniFile>(t.fileName);
            t.file->load();
        }
        translated = t.file->readString("strings", english, english);
    }
    // A translation that formats differently could read arguments that are
    // not there; such an entry is not used.
    if (!haveSameFormatConversions(english, translated))
        return english;
    return translated;
}

void reloadTranslations(const TString& fileName)
{
    TranslationTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.fileName = fileName;
    t.file.reset();
}

} // namespace Tr
