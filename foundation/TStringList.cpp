/*
 * Keeps an ordered list of text lines, each with an integer beside it, and lets lines of the form
 * name=value be looked up by name through an index. The index is built on the first lookup by
 * parsing the lines in order; appending a line extends it, while other edits of the text mostly
 * drop it for a later rebuild. For a name that occurs more than once, the index holds the last
 * value, the first position and the number of lines. Loading splits a file's bytes at line breaks,
 * and saving joins the lines with the separator.
 */
#include "foundation/TStringList.h"

#include "foundation/Exception.h"
#include "foundation/FileUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace Tr {

namespace {

// Only this much of a line takes part in the name=value index; the rest of a
// longer line is ignored there (the line itself is kept whole).
constexpr size_t kIndexedLineLength = 8000;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Reads a quoted text whose opening quote is at text[pos]. On success the
// resolved text is in out and pos is left just behind the closing quote.
// Fails when the closing quote is missing or a backslash ends the line.
bool readQuoted(const char* text, size_t length, size_t& pos, std::string& out)
{
    out.clear();
    size_t i = pos + 1;
    while (i < length) {
        char c = text[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c == '\\') {
            // A backslash needs a character after it, and length may be the indexing limit rather
            // than the end of the line.
            if (i + 1 >= length)
                return false;
            char e = text[i + 1];
            switch (e) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            // Any other escaped character is taken literally, which is how a quote or a backslash
            // gets into a quoted text.
            default: out.push_back(e); break;
            }
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return false;
}

// Lines parsed for the index so far, in all lists (indexedLineReads).
std::atomic<std::uint64_t> lineReads{0};

// Splits one line into name and value by the index rules. False when the line
// holds no usable pair (comment, no "=", empty name, unterminated quote).
bool parseNameValue(const TString& line, std::string& name, std::string& value)
{
    // A pure counter that orders no other data, so relaxed access is enough.
    lineReads.fetch_add(1, std::memory_order_relaxed);
    const char* text = line.c_str();
    size_t length = std::min<size_t>(std::strlen(text), kIndexedLineLength);

    size_t pos = 0;
    while (pos < length && isBlankOrTab(text[pos]))
        ++pos;
    // A semicolon as the first non-blank character makes the line a comment.
    if (pos < length && text[pos] == ';')
        return false;

    size_t equals;
    if (pos < length && text[pos] == '"') {
        if (!readQuoted(text, length, pos, name))
            return false;
        // The search begins behind the closing quote, so a quoted name may itself contain "=".
        // Characters between that quote and the "=" are ignored.
        const void* found = std::memchr(text + pos, '=', length - pos);
        if (found == nullptr)
            return false;
        equals = static_cast<size_t>(static_cast<const char*>(found) - text);
    } else {
        const void* found = std::memchr(text + pos, '=', length - pos);
        if (found == nullptr)
            return false;
        equals = static_cast<size_t>(static_cast<const char*>(found) - text);
        // Blanks before the "=" are not part of the name: in "key = v", equals is 4 and end moves
        // back to 3, leaving "key".
        size_t end = equals;
        while (end > pos && isBlankOrTab(text[end - 1]))
            --end;
        name.assign(text + pos, end - pos);
    }
    if (name.empty())
        return false;

    // Since equals is below length, pos is at most length here, and "key=" gives an empty value.
    pos = equals + 1;
    while (pos < length && isBlankOrTab(text[pos]))
        ++pos;
    // Text behind the closing quote is ignored. If the quote is not closed, the whole line stays
    // out of the index.
    if (pos < length && text[pos] == '"')
        return readQuoted(text, length, pos, value);
    // An unquoted value keeps its trailing blanks; the leading ones were skipped above.
    value.assign(text + pos, length - pos);
    return true;
}

TString toTString(const std::string& s)
{
    return TString(s.c_str(), static_cast<int>(s.size()));
}

} // namespace

TStringList::TStringList() : separator_("\n") {}

// The index is copied with its flag, so a copy of an indexed list can answer lookups without
// parsing again.
TStringList::TStringList(const TStringList& other)
    : lines_(other.lines_), index_(other.index_), indexBuilt_(other.indexBuilt_), separator_(other.separator_)
{
}

TStringList& TStringList::operator=(const TStringList& other)
{
    if (this != &other) {
        lines_ = other.lines_;
        index_ = other.index_;
        indexBuilt_ = other.indexBuilt_;
        separator_ = other.separator_;
    }
    return *this;
}

TStringList::~TStringList() = default;

void TStringList::checkIndex(int index, bool allowEnd) const
{
    // Inserting may also name the place behind the last line: with three lines, 3 is valid for
    // insert but not for at.
    int limit = allowEnd ? count() + 1 : count();
    if (index < 0 || index >= limit)
        throw Exception(TString::format("string list index %d out of range (%d lines)", index, count()));
}

const TString& TStringList::at(int index) const
{
    checkIndex(index, false);
    return lines_[static_cast<size_t>(index)].text;
}

// Returns the integer stored beside the line, which is unrelated to the value in a name=value
// text.
int TStringList::valueAt(int index) const
{
    checkIndex(index, false);
    return lines_[static_cast<size_t>(index)].value;
}

void TStringList::setAt(int index, const TString& text)
{
    checkIndex(index, false);
    lines_[static_cast<size_t>(index)].text = text;
    changed();
}

void TStringList::setValueAt(int index, int value)
{
    checkIndex(index, false);
    // The index does not hold this integer, so it stays valid.
    lines_[static_cast<size_t>(index)].value = value;
}

void TStringList::add(const TString& text, int value)
{
    lines_.push_back(Line{text, value});
    // The new line is the last one, so it moves no indexed position and the index can be extended
    // in place.
    indexAppended(count() - 1);
}

void TStringList::insert(int index, const TString& text)
{
    checkIndex(index, true);
    lines_.insert(lines_.begin() + index, Line{text, 0});
    changed();
}

void TStringList::removeAt(int index)
{
    checkIndex(index, false);
    lines_.erase(lines_.begin() + index);
    changed();
}

void TStringList::clear()
{
    lines_.clear();
    changed();
}

void TStringList::reserve(int n)
{
    if (n > 0)
        lines_.reserve(static_cast<size_t>(n));
}

void TStringList::addAll(const TStringList& other)
{
    if (&other == this) {
        // A vector cannot insert a range of its own elements, so the lines are copied first.
        std::vector<Line> copy(lines_);
        lines_.insert(lines_.end(), copy.begin(), copy.end());
    } else {
        lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
    }
    changed();
}

void TStringList::assign(const TStringList& other)
{
    // Clearing first would empty the source as well.
    if (&other == this)
        return;
    clear();
    addAll(other);
}

// Compares whole lines without regard to ASCII case, one after the other, and returns the first
// match.
int TStringList::indexOf(const TString& text) const
{
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].text.equalsIgnoreCase(text))
            return static_cast<int>(i);
    }
    return -1;
}

// Orders by byte value, so upper-case letters come before lower-case ones. The integers move with
// their lines, and equal lines may change places.
void TStringList::sort()
{
    std::sort(lines_.begin(), lines_.end(),
              [](const Line& a, const Line& b) { return a.text < b.text; });
    changed();
}

// The separator follows the last line too: "a" and "b" with the default separator give "a\nb\n".
TString TStringList::getText() const
{
    std::string joined;
    size_t separatorLength = static_cast<size_t>(separator_.length());
    size_t total = 0;
    for (const Line& line : lines_)
        total += static_cast<size_t>(line.text.length()) + separatorLength;
    joined.reserve(total);
    for (const Line& line : lines_) {
        joined.append(line.text.c_str(), static_cast<size_t>(line.text.length()));
        joined.append(separator_.c_str(), separatorLength);
    }
    return toTString(joined);
}

void TStringList::setText(const char* text, int maxLength)
{
    clear();
    if (text == nullptr)
        return;
    // Either way the text ends at its first NUL; maxLength can only end it sooner.
    size_t limit = maxLength < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(maxLength));

    size_t start = 0;
    size_t i = 0;
    while (i < limit) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines_.push_back(Line{TString(text + start, static_cast<int>(i - start)), 0});
            ++i;
            // A CR followed by LF is one break. In "a\r\nb", the CR at 1 ends "a" and start moves
            // to 3.
            if (c == '\r' && i < limit && text[i] == '\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // A break at the very end adds no empty line, so text written by getText with the default
    // separator does not gain one when read back.
    if (start < limit)
        lines_.push_back(Line{TString(text + start, static_cast<int>(limit - start)), 0});
}

bool TStringList::loadFromFile(const TString& path)
{
    std::size_t size = 0;
    char* buffer = readWholeFile(path, size);
    // A failed read leaves the list as it was, because clearing happens in setText.
    if (buffer == nullptr)
        return false;
    // Files are read only below 2 GB, so the size always fits.
    setText(buffer, static_cast<int>(size));
    freeBuffer(buffer);
    return true;
}

// Unlike setText, works through the full length even if it contains NUL bytes. A TString ends at
// its first NUL, so lines containing one go to held as raw bytes.
void TStringList::setWholeText(const char* text, std::size_t length, std::vector<HeldLine>& held)
{
    clear();
    held.clear();
    if (text == nullptr)
        return;
    const char* const end = text + length;
    const char* start = text;
    // Every round takes one line and its break, so each moves past at least
    // one byte until the end is reached.
    while (start < end) {
        const char* stop = start;
        while (stop < end && *stop != '\n' && *stop != '\r')
            ++stop;
        const std::size_t lineLength = static_cast<std::size_t>(stop - start);
        if (std::memchr(start, '\0', lineLength) != nullptr)
            held.push_back(HeldLine{count(), std::string(start, lineLength)});
        else if (stop < end || lineLength > 0)
            lines_.push_back(Line{TString(start, static_cast<int>(lineLength)), 0});
        if (stop == end)
            break;
        const char* next = stop + 1;
        if (*stop == '\r' && next < end && *next == '\n')
            ++next;
        start = next;
    }
}

bool TStringList::loadWholeFile(const TString& path, std::vector<HeldLine>& held, TString* errorText)
{
    std::size_t size = 0;
    char* buffer = readWholeFile(path, size, errorText);
    if (buffer == nullptr)
        return false;
    setWholeText(buffer, size, held);
    freeBuffer(buffer);
    return true;
}

bool TStringList::saveToFile(const TString& path) const
{
    TString text = getText();
    return writeFileAtomically(path, text.c_str(), static_cast<size_t>(text.length()));
}

// Splits at the first "=" without the index's rules for quotes and comments. A line without "=" is
// returned whole, trimmed.
TString TStringList::getNameAt(int index) const
{
    const TString& line = at(index);
    int equals = line.indexOfChar('=');
    if (equals < 0)
        return line.trimmed();
    return line.substring(0, equals).trimmed();
}

// Adds one line to the index and returns the stored key, or null if the line holds no pair. For
// "a=1" followed by "a=2", the entry ends with value "2", the first line's position and a line
// count of 2.
const TString* TStringList::indexLine(int position, std::string& lineName, std::string& lineValue) const
{
    if (!parseNameValue(lines_[static_cast<size_t>(position)].text, lineName, lineValue))
        return nullptr;
    TString key = toTString(lineName);
    auto it = index_.find(key);
    if (it == index_.end()) {
        it = index_.emplace(std::move(key), IndexEntry{toTString(lineValue), position, 1}).first;
    } else {
        it->second.value = toTString(lineValue);
        ++it->second.lines;
    }
    return &it->first;
}

int TStringList::rebuildIndex(const TString* name) const
{
    // The line counts build up in indexLine, so the old entries must go before parsing starts.
    index_.clear();
    int found = -1;
    std::string lineName;
    std::string lineValue;
    for (int i = 0; i < count(); ++i) {
        const TString* key = indexLine(i, lineName, lineValue);
        // Keeps the first matching line even though later lines of the same name replace the
        // value.
        if (found < 0 && key != nullptr && name != nullptr && *key == *name)
            found = i;
    }
    indexBuilt_ = true;
    return found;
}

void TStringList::indexAppended(int position) const
{
    // Without a built index there is nothing to extend; the next lookup parses this line with the
    // others.
    if (!indexBuilt_)
        return;
    std::string lineName;
    std::string lineValue;
    indexLine(position, lineName, lineValue);
}

// With no name to look for, the result is -1.
int TStringList::buildIndex() const
{
    return rebuildIndex(nullptr);
}

int TStringList::buildIndex(const TString& name) const
{
    return rebuildIndex(&name);
}

// Lookups on a const list can write to it here, so threads sharing a list need a lock even for
// reading.
void TStringList::ensureIndex() const
{
    if (!indexBuilt_)
        rebuildIndex(nullptr);
}

bool TStringList::hasName(const TString& name) const
{
    ensureIndex();
    return index_.find(name) != index_.end();
}

// The reference points into the index, or to the shared empty string if the name is absent. An
// empty result may also be a present but empty value; hasName tells them apart.
const TString& TStringList::getValue(const TString& name) const
{
    ensureIndex();
    auto it = index_.find(name);
    if (it == index_.end())
        return emptyString();
    return it->second.value;
}

bool TStringList::removeFirstWithName(const TString& name)
{
    ensureIndex();
    auto it = index_.find(name);
    if (it == index_.end())
        return false;
    // Copied out because erasing the entry below invalidates the iterator.
    const int first = it->second.first;
    if (it->second.lines > 1) {
        // Where the next line of the name is would take a search: the index
        // is built again on its next use.
        removeAt(first);
        return true;
    }
    // Erases directly instead of through removeAt, which would drop the index. With a, b and c at
    // 0, 1 and 2, removing b takes its entry out and lowers c's position to 1.
    lines_.erase(lines_.begin() + first);
    index_.erase(it);
    for (auto& entry : index_)
        if (entry.second.first > first)
            --entry.second.first;
    return true;
}

// The new line goes to the end, not to the old line's place. If the name had several lines, the
// others remain, and lookups return the new value because the last line counts.
void TStringList::setValue(const TString& name, const TString& value)
{
    removeFirstWithName(name);
    add(name + "=" + value);
}

bool TStringList::removeName(const TString& name)
{
    return removeFirstWithName(name);
}

std::uint64_t TStringList::indexedLineReads()
{
    return lineReads.load(std::memory_order_relaxed);
}

// Splits at bytes up to 32 outside quotes. Quotes are dropped and do not end a word: a "b c"d
// gives a and b cd. An empty pair of quotes adds no word, and an unclosed quote runs to the end of
// the text.
void splitWords(const TString& text, TStringList& target)
{
    target.clear();
    target.reserve(20);
    std::string word;
    bool quoted = false;
    for (const char* p = text.c_str(); *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted || c > 32) {
            word.push_back(static_cast<char>(c));
        } else if (!word.empty()) {
            target.add(toTString(word));
            word.clear();
        }
    }
    if (!word.empty())
        target.add(toTString(word));
}

} // namespace Tr
