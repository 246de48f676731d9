/*
 * Turns argv into a list without the program name, making file names absolute and needing no
 * quoting because entries stay separate.
 */
#include "app/core/StartArguments.h"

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

} // namespace

TStringList startArguments(int argc, const char* const* argv, const TString& workingFolder)
{
    TStringList arguments;
    bool fileValueNext = false;
    for (int i = 1; i < argc; ++i) {
        TString argument(argv[i]);
        // Saved before the next line overwrites the flag: after "-settings", the following
        // argument is the file.
        const bool isFileValue = fileValueNext;
        fileValueNext = takesFileValue(argv[i]);
        // An empty argument stays an empty entry, so argv[i] is always entry i - 1.
        if (!argument.isEmpty() && (isFileValue || fileExists(makeAbsolutePath(argument, workingFolder))))
            argument = makeAbsolutePath(argument, workingFolder);
        arguments.add(argument);
    }
    return arguments;
}

} // namespace Tr
