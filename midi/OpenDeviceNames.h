#pragma once

#include "foundation/TString.h"

namespace Tr {

class TStringList;

// Process-wide record of the names of open ports, per direction. Made on
// first use; after freeOpenDeviceNames recording is skipped.
void registerOpenDeviceName(bool isInput, const TString& name);
void unregisterOpenDeviceName(bool isInput, const TString& name);
void freeOpenDeviceNames();
// A copy of the recorded names of one direction (empty after freeing).
void copyOpenDeviceNames(bool isInput, TStringList& names);

} // namespace Tr
