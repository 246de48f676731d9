/*
 * Drops the leading run of blanks, hyphens and digits from a display name and compares the rest
 * with a list of names.
 */
#include "midi/MidiPortNames.h"

#include "foundation/TStringList.h"

namespace Tr {

bool isOwnVirtualPortName(const TStringList& excludedNames, const TString& displayName)
{
    int start = 0;
    const int length = displayName.length();
    while (start < length) {
        const char c = displayName.charAt(start);
        if (c != ' ' && c != '-' && !(c >= '0' && c <= '9'))
            break;
        ++start;
    }
    // "2- Synth" leaves "Synth". An excluded name that itself begins with a dropped character can
    // therefore never match.
    const TString rest = displayName.substring(start);
    for (int i = 0; i < excludedNames.count(); ++i)
        if (excludedNames.at(i).equals(rest))
            return true;
    return false;
}

} // namespace Tr
