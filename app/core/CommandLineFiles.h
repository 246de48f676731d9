#pragma once

#include "foundation/TString.h"

namespace Tr {

// The files named on the command line, waiting to be used: the first project
// load takes the project file, the settings load takes the settings file, and
// each empties the field it took.
struct CommandLineFiles {
    TString projectFile;
    TString settingsFile;
};

} // namespace Tr
