#pragma once

#include "foundation/TString.h"
#include "foundation/TStringList.h"

#include <map>
#include <string>
#include <vector>

namespace Tr {

// A sectioned settings file held in memory: section name -> the section's
// lines in file order. Names and values inside a section are found through
// the section list's name=value index. Section names compare exactly.
// Used by one thread at a time; takes no lock.
class TIniFile {
public:
    explicit TIniFile(const TString& fileName);
    virtual ~TIniFile();

    TString getFileName() const { return fileName_; }

    // Reads the whole file, whatever bytes it holds. When it cannot be read
    // every section is removed and the result is false. A line holding a NUL
    // byte cannot be read as a setting: it is kept as it stands and written
    // back at the end of its section. Lines before the first section are not
    // kept.
    bool load();
    // What the last load could not use: the lines it keeps only as they stand,
    // and the lines before the first section, which a save leaves out.
    int heldLineCount() const;
    int droppedLineCount() const { return droppedLines_; }
    // Replaces all sections by the given lines.
    void setLines(const TStringList& lines);
    // Appends "[name]" and the section's lines for every section, or only for
    // the sections whose name equals sectionName ignoring case.
    void getLines(TStringList& target) const;
    void getLines(TStringList& target, const TString& sectionName) const;

    // Writes the file, creating its folder when missing. The new content goes
    // to a temporary file beside the target that replaces it only once it is
    // completely on disk, so a failed save leaves the previous file intact.
    // True when the file was written; else the reason is in reason when given.
    bool save(TString* reason = nullptr) const;

    bool sectionExists(const TString& section) const;
    // The section's lines, or a shared empty list when it is missing.
    const TStringList& getSection(const TString& section, bool& existed) const;
    const TStringList& getSection(const TString& section) const;
    // One line per line of the section: the text before its first "=",
    // trimmed. A missing section clears target and gives false.
    bool readSection(const TString& section, TStringList& target) const;
    bool eraseSection(const TString& section);

    TString readString(const TString& section, const TString& name, const TString& defaultValue) const;
    // Out-of-range numbers give the nearest end of the int range.
    int readInt(const TString& section, const TString& name, int defaultValue) const;
    bool readBool(const TString& section, const TString& name, bool defaultValue) const;

    // A section, name or value with a line break (CR or LF) is refused with
    // an Exception; nothing is written then and the rest stays as it was.
    void writeString(const TString& section, const TString& name, const TString& value);
    void writeInt(const TString& section, const TString& name, int value);
    void writeBool(const TString& section, const TString& name, bool value);

    bool valueExists(const TString& section, const TString& name) const;

    // Whether the text can be stored: it holds no line break.
    static bool fitsOnOneLine(const TString& text);
    bool deleteKey(const TString& section, const TString& name);

private:
    const TStringList* findSection(const TString& section) const;
    TStringList* findSection(const TString& section);
    // The file's bytes: held lines hold NULs, which a TString cannot.
    std::string formatFile() const;

    TString fileName_;
    std::map<TString, TStringList> sections_;
    // Lines of a section that hold a NUL byte, as they were read.
    std::map<TString, std::vector<std::string>> heldLines_;
    int droppedLines_ = 0;
};

// The same format for text that is already in memory.
class TMemIniFile : public TIniFile {
public:
    TMemIniFile();
};

// Reads a text stored as four hexadecimal digits giving its length followed
// by that many characters, starting at the 0-based position. Returns the
// number of characters used; a malformed text throws Exception
// "illegal ini format".
int parseLengthPrefixedText(const TString& text, int position, TString& out);

} // namespace Tr
