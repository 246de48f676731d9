/*
 * Joins the arguments after the program name into one line, making file names absolute and quoting
 * where a blank or an empty argument would otherwise be lost in splitting.
 */
#include "app/core/HandOverCommandLine.h"

#include "foundation/FileUtils.h"

#include <cstring>

namespace Tr {

namespace {

bool takesFileValue(const char* argument)
{
    if (argument[0] != '-' && argument[0] != '/')
        return false;
    for (const char* option : {"project", "addproject", "settings"}) {
        if (std::strcmp(argument + 1, option) == 0)
            return true;
    }
    return false;
}

bool needsQuotes(const char* argument)
{
    if (*argument == '\0')
        return true;
    for (const char* p = argument; *p != '\0'; ++p) {
        // Without the cast, bytes above 127 could be negative as char and count as blanks.
        if (static_cast<unsigned char>(*p) <= 32)
            return true;
    }
    return false;
}

} // namespace

TString handOverCommandLine(int argc, const char* const* argv, const TString& workingFolder)
{
    TString line;
    bool fileValueNext = false;
    for (int i = 1; i < argc; ++i) {
        TString argument(argv[i]);
        // The flag is read before this argument replaces it, so it describes the previous one.
        const bool isFileValue = fileValueNext;
        fileValueNext = takesFileValue(argv[i]);
        if (isFileValue || fileExists(makeAbsolutePath(argument, workingFolder)))
            argument = makeAbsolutePath(argument, workingFolder);
        if (!line.isEmpty())
            line += " ";
        // Tested after the path is expanded, as the folder may add blanks.
        if (needsQuotes(argument.c_str()))
            line += TString("\"") + argument + "\"";
        else
            line += argument;
    }
    return line;
}

} // namespace Tr
