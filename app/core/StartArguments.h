#pragma once

// The program's arguments as the master gets them, in the first instance and,
// handed over, in the running one: one entry per argument, its bytes as they
// were given (a Linux file name may hold any byte but '/' and NUL). The
// running instance has its own working folder, so every file named by the
// arguments is made absolute: the value after "project", "addproject" and
// "settings" (with "-" or "/"), and any other argument that names an existing
// file in the starting folder.

#include "foundation/TStringList.h"

namespace Tr {

TStringList startArguments(int argc, const char* const* argv, const TString& workingFolder);

} // namespace Tr
