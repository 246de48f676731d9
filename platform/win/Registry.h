#pragma once

// The registry calls that write, by their usual names. The only key they
// reach is the list of programs that start at log-on,
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run", under HKEY_LOCAL_MACHINE
// (all users) or HKEY_CURRENT_USER (this user); it is backed by the desktop's
// autostart folders (see AutostartEntries.h). Other keys refuse writes.
// RegOpenKeyEx, RegQueryValueEx and RegCloseKey (WinMM.h) reach the same key.

#include "platform/winbase/WinMMTypes.h"

#include <cstdint>

namespace Platform {

// Creates or opens the key. disposition (may be null) tells which.
RegResult RegCreateKeyEx(RegKey key, const char* subKey, std::uint32_t reserved, const char* className,
                         std::uint32_t options, std::uint32_t access, const void* security, RegKey* result,
                         std::uint32_t* disposition);
// Sets a text value (REG_SZ); size counts the bytes of data, terminator
// included (a missing terminator is tolerated).
RegResult RegSetValueEx(RegKey key, const char* valueName, std::uint32_t reserved, std::uint32_t type,
                        const std::uint8_t* data, std::uint32_t size);
RegResult RegDeleteValue(RegKey key, const char* valueName);

} // namespace Platform
