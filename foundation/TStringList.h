#pragma once

#include "foundation/TString.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tr {

// An ordered list of text lines, each with an integer value beside it.
// Settings sections, project sections, command lines and port lists are all
// handled as string lists. Name=value questions are answered through an index
// that is built from the lines on demand. Appending a line and setValue keep a
// built index up to date, so filling a section key by key stays linear; other
// changes drop it. Since even a lookup may build it, a list is used by one
// thread at a time.
class TStringList {
public:
    TStringList();
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    virtual ~TStringList();

    // Lines and their values. Indexes outside the list throw Exception.
    int count() const { return static_cast<int>(lines_.size()); }
    bool isEmpty() const { return lines_.empty(); }
    const TString& at(int index) const;
    const TString& operator[](int index) const { return at(index); }
    int valueAt(int index) const;
    void setAt(int index, const TString& text);
    void setValueAt(int index, int value);

    void add(const TString& text, int value = 0);
    void insert(int index, const TString& text);
    void removeAt(int index);
    void clear();
    void reserve(int n);
    void addAll(const TStringList& other);
    void assign(const TStringList& other);

    // First line equal to the text ignoring case, -1 if none.
    int indexOf(const TString& text) const;
    // Byte-wise ascending by text; equal texts may change places.
    void sort();

    const TString& getSeparator() const { return separator_; }
    void setSeparator(const TString& separator) { separator_ = separator; }

    // Every line followed by the separator, the last one too.
    TString getText() const;
    // Replaces the lines by the text split at LF, CR or CR LF. At most
    // maxLength characters are read (negative: no limit); a NUL ends the text.
    void setText(const char* text, int maxLength = -1);
    void setText(const TString& text) { setText(text.c_str(), -1); }

    // False when the file cannot be read; the list is then unchanged.
    bool loadFromFile(const TString& path);

    // A line that holds a NUL byte, which no TString can hold: its bytes as
    // they stand (without its line break) and how many lines of the list
    // come before it.
    struct HeldLine {
        int position;
        std::string bytes;
    };
    // Like setText with a length, but every byte of the text is read: a NUL
    // ends no text. A line holding a NUL is left out of the list and handed
    // back in held, in order, so a caller can keep it as it was.
    void setWholeText(const char* text, std::size_t length, std::vector<HeldLine>& held);
    // Reads the whole file so; false (list and held unchanged) when it cannot
    // be read, with the reason in errorText when given.
    bool loadWholeFile(const TString& path, std::vector<HeldLine>& held, TString* errorText = nullptr);
    // Writes getText() through a temporary file that replaces the target only
    // once it is complete; false when it could not be written (the old file
    // is then left as it was).
    bool saveToFile(const TString& path) const;

    // Text before the first "=" (the whole line without one), trimmed.
    TString getNameAt(int index) const;

    // Rebuilds the name=value index from all lines. With a name, returns the
    // position of the first line whose name is exactly that name, else -1.
    int buildIndex() const;
    int buildIndex(const TString& name) const;

    bool hasName(const TString& name) const;
    // The value of the last line with the name, or the shared empty string.
    // The reference stays valid until the list changes.
    const TString& getValue(const TString& name) const;
    // Removes the first line with the name and appends name=value (unquoted).
    void setValue(const TString& name, const TString& value);
    // Removes the first line with the name; true if one was removed.
    bool removeName(const TString& name);

    // Lines the name=value index has read so far, in all lists of the
    // process (tests check with it that filling a list stays linear).
    static std::uint64_t indexedLineReads();

private:
    struct Line {
        TString text;
        int value;
    };

    // One name of the index: the value of its last line, the position of its
    // first line and how many lines carry it.
    struct IndexEntry {
        TString value;
        int first;
        int lines;
    };

    void checkIndex(int index, bool allowEnd) const;
    void changed()
    {
        index_.clear();
        indexBuilt_ = false;
    }
    int rebuildIndex(const TString* name) const;
    void ensureIndex() const;
    // Takes the line at the position into the index as the last line read
    // so far; the name it gives, or null for a line without a pair. The two
    // strings are room for the parse, kept across a whole rebuild.
    const TString* indexLine(int position, std::string& lineName, std::string& lineValue) const;
    // Takes the line just appended at the position into a built index.
    void indexAppended(int position) const;
    // Removes the first line with the name; keeps a built index when that
    // was the name's only line. False when no line has the name.
    bool removeFirstWithName(const TString& name);

    std::vector<Line> lines_;
    mutable std::map<TString, IndexEntry> index_;
    mutable bool indexBuilt_ = false;
    TString separator_;
};

// Splits a command line into words: characters of value 32 or below end a
// word, double quotes group such characters into one word and are dropped.
// Empty words are not added. The target list is cleared first.
void splitWords(const TString& text, TStringList& target);

} // namespace Tr
