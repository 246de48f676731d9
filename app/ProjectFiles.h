#pragma once

// Project files on the disk. Paths are kept as the bytes the file system
// holds (a Linux file name need not be valid UTF-8), never as toolkit text.

#include "foundation/TString.h"

#include <vector>

namespace Tr {

// Whether the file name has the project extension ".zcxp" (in any letter case).
bool isProjectFile(const TString& path);

// The name a project goes by in the window: the file name without its extension.
TString projectDisplayName(const TString& path);

// The folder "Corvane VNX.7 Mivano" in the toolkit's all-users application data
// location, where installed project files are looked for.
TString defaultProjectFolder();

// Every file in the folder and its subfolders, depth first in the order the
// file system lists them. A link to a folder already being walked is not
// entered again, so a cycle of links ends the walk and no file is listed
// twice. Folders that cannot be read are left out.
std::vector<TString> filesBelow(const TString& folder);

} // namespace Tr
