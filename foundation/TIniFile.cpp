/*
 * Parses settings text into sections held in memory, answers typed reads and writes on them, and
 * turns them back into a file. Loading goes through setLines, which fills the section map, and
 * then a second pass attaches the lines with NUL bytes to the section they stood in. Reads and
 * writes work on the map alone, so changes reach the disk only when save is called. Saving writes
 * the sections in the map's order, not in the order the file had them.
 */
#include "foundation/TIniFile.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

namespace Tr {

namespace {

// A line "[name]" opens a section; nothing around the brackets is allowed and
// the name is taken as it is, blanks included.
bool isSectionLine(const TString& line, TString& name)
{
    // The shortest heading is [a]: length 3, name a. An empty pair of brackets is therefore an
    // ordinary line.
    int length = line.length();
    if (length < 3 || line.charAt(0) != '[' || line.charAt(length - 1) != ']')
        return false;
    name = line.substring(1, length - 2);
    return true;
}

// The text for a message, with its line breaks shown as blanks.
TString shownOnOneLine(const TString& text)
{
    TString shown;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.charAt(i);
        shown.appendChar(c == '\n' || c == '\r' ? ' ' : c);
    }
    return shown;
}

const TStringList& emptySection()
{
    static const TStringList empty;
    return empty;
}

} // namespace

TIniFile::TIniFile(const TString& fileName) : fileName_(fileName) {}

TIniFile::~TIniFile() = default;

bool TIniFile::load()
{
    TStringList lines;
    std::vector<TStringList::HeldLine> held;
    if (!lines.loadWholeFile(fileName_, held)) {
        setLines(TStringList());
        return false;
    }
    setLines(lines);
    // A held line belongs to the section whose line came last before it.
    TString name;
    // Points at a key inside the map; map entries do not move, and nothing is erased during this
    // pass.
    const TString* section = nullptr;
    int line = 0;
    for (const TStringList::HeldLine& heldLine : held) {
        // A position counts the ordinary lines before the held one: with [a], x=1, [b], a held
        // line at position 2 belongs to a and one at 3 to b. The index carries on between held
        // lines, so their positions must not decrease.
        for (; line < heldLine.position; ++line)
            if (isSectionLine(lines.at(line), name))
                section = &sections_.find(name)->first;
        if (section != nullptr)
            heldLines_[*section].push_back(heldLine.bytes);
        else
            ++droppedLines_;
    }
    return true;
}

int TIniFile::heldLineCount() const
{
    std::size_t count = 0;
    for (const auto& section : heldLines_)
        count += section.second.size();
    return static_cast<int>(count);
}

void TIniFile::setLines(const TStringList& lines)
{
    sections_.clear();
    heldLines_.clear();
    droppedLines_ = 0;
    TStringList* current = nullptr;
    TString name;
    for (int i = 0; i < lines.count(); ++i) {
        const TString& line = lines.at(i);
        // A heading that comes twice leads back to the same list, so the later lines are added to
        // the earlier ones.
        if (isSectionLine(line, name))
            current = &sections_[name];
        else if (current != nullptr)
            current->add(line);
        else
            ++droppedLines_;
    }
}

void TIniFile::getLines(TStringList& target) const
{
    for (const auto& section : sections_) {
        target.add("[" + section.first + "]");
        target.addAll(section.second);
    }
}

void TIniFile::getLines(TStringList& target, const TString& sectionName) const
{
    for (const auto& section : sections_) {
        if (!section.first.equalsIgnoreCase(sectionName))
            continue;
        target.add("[" + section.first + "]");
        target.addAll(section.second);
    }
}

std::string TIniFile::formatFile() const
{
    std::string out;
    for (const auto& section : sections_) {
        out += '[';
        out.append(section.first.c_str(), static_cast<size_t>(section.first.length()));
        out += "]\n";
        const TStringList& lines = section.second;
        for (int i = 0; i < lines.count(); ++i) {
            const TString& line = lines.at(i);
            // Blank lines are left out because one is written after each section; otherwise they
            // could pile up with each load and save.
            if (line.isEmpty())
                continue;
            out.append(line.c_str(), static_cast<size_t>(line.length()));
            out += '\n';
        }
        const auto held = heldLines_.find(section.first);
        if (held != heldLines_.end())
            for (const std::string& bytes : held->second)
                out += bytes + '\n';
        out += '\n';
    }
    return out;
}

bool TIniFile::save(TString* reason) const
{
    // A missing folder would make the save fail; a bare file name lives in
    // the current folder, which exists.
    int slash = fileName_.lastIndexOfChar('/');
    if (slash > 0)
        createDirectories(fileName_.substring(0, slash));
    const std::string text = formatFile();
    return writeFileAtomically(fileName_, text.data(), text.size(), reason);
}

const TStringList* TIniFile::findSection(const TString& section) const
{
    auto it = sections_.find(section);
    return it == sections_.end() ? nullptr : &it->second;
}

TStringList* TIniFile::findSection(const TString& section)
{
    auto it = sections_.find(section);
    return it == sections_.end() ? nullptr : &it->second;
}

bool TIniFile::sectionExists(const TString& section) const
{
    return findSection(section) != nullptr;
}

// For a section that exists, the reference points into this object, so it must not be used after
// the section is erased or the lines are replaced by load or setLines.
const TStringList& TIniFile::getSection(const TString& section, bool& existed) const
{
    const TStringList* lines = findSection(section);
    existed = lines != nullptr;
    return lines != nullptr ? *lines : emptySection();
}

const TStringList& TIniFile::getSection(const TString& section) const
{
    bool existed = false;
    return getSection(section, existed);
}

bool TIniFile::readSection(const TString& section, TStringList& target) const
{
    target.clear();
    const TStringList* lines = findSection(section);
    if (lines == nullptr)
        return false;
    target.reserve(lines->count());
    for (int i = 0; i < lines->count(); ++i)
        target.add(lines->getNameAt(i));
    return true;
}

bool TIniFile::eraseSection(const TString& section)
{
    // Held lines go too, or they would come back with a new section of the same name.
    heldLines_.erase(section);
    return sections_.erase(section) > 0;
}

TString TIniFile::readString(const TString& section, const TString& name, const TString& defaultValue) const
{
    const TStringList* lines = findSection(section);
    // A name that is present with an empty value gives the empty text, not the default; readInt
    // and readBool turn that case into their defaults.
    if (lines == nullptr || !lines->hasName(name))
        return defaultValue;
    return lines->getValue(name);
}

int TIniFile::readInt(const TString& section, const TString& name, int defaultValue) const
{
    TString value = readString(section, name, TString());
    if (value.isEmpty())
        return defaultValue;
    // Read as the C library reads a number; one beyond the int range stands
    // at the nearest end of it instead of wrapping around.
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    // 3000000000 becomes 2147483647. Text that does not start with a number, such as abc, reads as
    // 0 and not as the default.
    return static_cast<int>(std::clamp<long long>(number, std::numeric_limits<int>::min(),
                                                  std::numeric_limits<int>::max()));
}

bool TIniFile::readBool(const TString& section, const TString& name, bool defaultValue) const
{
    TString value = readString(section, name, TString());
    if (value.isEmpty())
        return defaultValue;
    // Only the first character decides: yes and True are true, while on and 0 are false, not the
    // default.
    switch (value.charAt(0)) {
    case '1':
    case 'T':
    case 't':
    case 'y':
    case 'Y':
        return true;
    default:
        return false;
    }
}

bool TIniFile::fitsOnOneLine(const TString& text)
{
    return text.indexOfChar('\n') < 0 && text.indexOfChar('\r') < 0;
}

void TIniFile::writeString(const TString& section, const TString& name, const TString& value)
{
    // A line break would end the line: the rest would be read as keys or
    // sections of its own.
    if (!fitsOnOneLine(section) || !fitsOnOneLine(name) || !fitsOnOneLine(value))
        throw Exception(TString::format("The setting '%s' of section '%s' was not written: settings cannot hold "
                                        "line breaks.",
                                        shownOnOneLine(name), shownOnOneLine(section)));
    // Creates the section when it is missing, which is why the checks come first: a refused write
    // leaves no empty section behind.
    sections_[section].setValue(name, value);
}

void TIniFile::writeInt(const TString& section, const TString& name, int value)
{
    writeString(section, name, TString::fromInt(value));
}

void TIniFile::writeBool(const TString& section, const TString& name, bool value)
{
    writeString(section, name, value ? "1" : "0");
}

bool TIniFile::valueExists(const TString& section, const TString& name) const
{
    const TStringList* lines = findSection(section);
    return lines != nullptr && lines->hasName(name);
}

// The section stays even when its last line goes, so a save still writes its heading.
bool TIniFile::deleteKey(const TString& section, const TString& name)
{
    TStringList* lines = findSection(section);
    return lines != nullptr && lines->removeName(name);
}

TMemIniFile::TMemIniFile() : TIniFile(TString()) {}

// For 0003abcXY at position 0 the digits give 3, so out becomes abc and the result is 7; adding it
// to the position leads to the XY that follows.
int parseLengthPrefixedText(const TString& text, int position, TString& out)
{
    int length = text.length();
    // The subtraction cannot overflow, as position is known by then to lie within 0 to length;
    // adding 4 to an unchecked position could.
    if (position < 0 || position > length || length - position < 4)
        throw Exception("illegal ini format");
    int textLength = text.substring(position, 4).hexToInt();
    if (textLength < 0 || textLength > length - position - 4)
        throw Exception("illegal ini format");
    out = text.substring(position + 4, textLength);
    return 4 + textLength;
}

} // namespace Tr
