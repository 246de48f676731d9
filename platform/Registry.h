#pragma once

// The registry calls that write, by their usual names. The only key they
// reach is the list of programs that start at log-on,
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Run", under HKEY_LOCAL_MACHINE
// (all users) or HKEY_CURRENT_USER (this user); it is backed by the desktop's
// autostart folders (see AutostartEntries.h). Other keys refuse writes.
// RegOpenKeyEx, RegQueryValueEx and RegCloseKey (WinMM.h) reach the same key.

#include "platform/WinMMTypes.h"

#include <cstdint>

namespace Platform {

constexpr RegKey HKEY_CURRENT_USER = 0x80000001u;

constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

constexpr RegResult ERROR_WRITE_FAULT = 29;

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
