#pragma once

// The command line that a later start hands to the running instance. The
// running instance has its own working folder, so every file named by the
// arguments is made absolute first: the value after "project", "addproject"
// and "settings" (with "-" or "/"), and any other argument that names an
// existing file in the starting folder. Arguments holding blanks are put in
// double quotes, as the running instance splits the line at blanks outside
// quotes.

#include "foundation/TString.h"

namespace Tr {

TString handOverCommandLine(int argc, const char* const* argv, const TString& workingFolder);

} // namespace Tr
