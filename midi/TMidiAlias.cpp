/*
 * Builds MIDI aliases in the unresolved state, index -1 and factory tag 0, whichever constructor
 * runs, and checks the text of alias names.
 */
#include "midi/TMidiAlias.h"

namespace Tr {

TMidiAlias::TMidiAlias() : kind(None), usedFlag(0), resolvedIndex(-1), factoryTag(0) {}

TMidiAlias::TMidiAlias(const TString& name_, const TString& deviceName_, int32_t kind_)
    : kind(kind_), name(name_), deviceName(deviceName_), usedFlag(0), resolvedIndex(-1), factoryTag(0)
{
}

TMidiAlias::~TMidiAlias() = default;

bool isValidAliasName(const TString& text)
{
    return !text.isEmpty() && text.indexOfChar('"') < 0;
}

} // namespace Tr
