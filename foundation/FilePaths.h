#pragma once

// Path texts of this system: '/' separates folders. Nothing here touches the
// file system except the first look-up of the program path when none was set.

#include "foundation/TString.h"

namespace Tr {

// Text after the last '/', or the whole path when it has none.
TString extractFileName(const TString& path);

// Text before the last '/'; "/" when the only '/' is the first character;
// empty when there is none.
TString extractFileDir(const TString& path);

// Replaces the extension of the file name (from its last '.') by extension,
// which includes its dot (".zcxs"); a name without one gets it appended.
TString changeFileExtension(const TString& path, const TString& extension);

// The path of the running program, recorded by the application at start.
// Until then (or after an empty path) it is read from /proc/self/exe.
void setProgramPath(const TString& path);
TString getProgramPath();

// The program's file name without folder and extension.
TString getProgramName();

// The driver folder with a trailing '/' when non-empty (empty by default).
void setDriverFolder(const TString& folder);
TString withTrailingBackslash();

// Characters from position up to, not including, the next '#' or the end;
// position is left on the '#' (or at the end).
TString readUntilHash(const TString& text, int& position);

} // namespace Tr
