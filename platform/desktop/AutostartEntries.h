#pragma once

// The key of programs that start at log-on, backed by the desktop's autostart
// folders (XDG autostart): each value of the key is one desktop-entry file
// whose Exec line holds the value's command line as an argument vector.
//
//   HKEY_LOCAL_MACHINE: the first folder of $XDG_CONFIG_DIRS (default
//                       /etc/xdg) + "/autostart", for every user
//   HKEY_CURRENT_USER:  $XDG_CONFIG_HOME (default ~/.config) + "/autostart"
//
// As on Windows the key always exists under a root; opening it for writing
// fails where its folder cannot be written (the machine folder without root
// rights). Files are replaced as one step, never left half written.
// Thread-safe.

#include "platform/winbase/WinMMTypes.h"

#include <cstdint>
#include <string>

namespace Platform {

extern const char* const kRunKeyPath;

// The sub-key names the log-on list (letter case ignored, as the registry does).
bool isRunKeyPath(const char* subKey);
bool isRunKeyHandle(RegKey key);

// The folder behind the key under the root; empty for any other root.
std::string autostartFolder(RegKey root);
// The desktop-entry file of a value: its name in lower case with every run
// of characters other than letters and digits turned into one '-', dots
// dropped ("VNX.7 Mivano" -> "vnx7-mivano.desktop"); empty when nothing is left.
std::string autostartFileName(const std::string& valueName);

RegResult openRunKey(RegKey root, bool create, std::uint32_t access, RegKey* result, std::uint32_t* disposition);
// data: the value's command line as Windows reads it (program first).
RegResult setRunValue(RegKey key, const std::string& valueName, const std::string& data);
// The command line of the value's entry, program in double quotes.
RegResult queryRunValue(RegKey key, const std::string& valueName, std::string& data);
RegResult deleteRunValue(RegKey key, const std::string& valueName);
RegResult closeRunKey(RegKey key);

} // namespace Platform
