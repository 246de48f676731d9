#pragma once

#include "foundation/TString.h"

namespace Tr {

// Makes sure the application has count virtual ports named after the display
// name (see ZMIDIFactory::setupPorts); true on success.
bool setupVirtualPorts(const TString& displayName, int count, bool ask, bool numbered);

// True when the base is empty, or when the text is the base followed only by
// decimal digits (none at all allowed), compared exactly.
bool hasNumberedName(const TString& base, const TString& text);

// Whether a bus port's side name belongs to the filter: an empty filter
// matches all; otherwise, without its side prefix, the name must equal a
// filter ending in a digit, or begin with any other filter ignoring case.
bool isSameBaseName(const TString& sideName, const TString& filter);

// The bus driver's setup file in the driver folder; empty while that folder is empty.
TString findBusSetupFile();
// False while the driver folder is empty; else whether the setup file exists.
bool busSetupFileExists();
// The library reports the bus as installed, or its setup file is at hand.
bool isBusDriverInstalled();

} // namespace Tr
