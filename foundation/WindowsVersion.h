#pragma once

#include "foundation/TString.h"

namespace Tr {

// The operating-system version as the rest of the system asks for it. The
// program runs on a modern system, so the answer is fixed: version 10.0 of
// the NT platform. Callers still call queryWindowsVersion first.
bool queryWindowsVersion();
int getWindowsPlatform();
int getWindowsMajorVersion();
int getWindowsMinorVersion();
int getWindowsBuildNumber();
TString getWindowsServicePack();

// Major version 6 or higher.
bool isWindowsVistaOrLater();

// Tests: pretend to run on another version (the older-system paths of the
// MIDI code depend on it).
void setWindowsVersionForTesting(int major, int minor);

} // namespace Tr
