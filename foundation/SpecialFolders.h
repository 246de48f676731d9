#pragma once

#include "foundation/TString.h"

namespace Tr {

// Folder identifiers understood by getSpecialFolderPath.
constexpr int kFolderAppData = 26;   // the user's application data
constexpr int kFolderDocuments = 5;  // the user's documents

// The folder's path, without creating it; the empty string when the
// identifier is unknown or the folder cannot be determined.
//   26: $XDG_CONFIG_HOME, else $HOME/.config
//    5: $XDG_DOCUMENTS_DIR, else $HOME/Documents
TString getSpecialFolderPath(int folderId);

TString getAppDataFolder();
TString getDocumentsFolder();

// Makes getSpecialFolderPath give this path for the identifier (tests point
// the program at a scratch folder this way). An empty path removes the
// override.
void setSpecialFolderOverride(int folderId, const TString& path);

} // namespace Tr
