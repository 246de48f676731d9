#pragma once

#include "foundation/TString.h"

namespace Tr {

class TStringList;

// True when the name, after dropping leading blanks, '-' and digits (some
// drivers are listed with a number in front), is one of the excluded names
// exactly: the system ports that are really the application's own virtual ports.
bool isOwnVirtualPortName(const TStringList& excludedNames, const TString& displayName);

} // namespace Tr
