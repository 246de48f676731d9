#pragma once

#include "foundation/TWndMessageListener.h"

// Window messages registered by name, as programs agree on private messages
// without agreeing on numbers. The table is process-wide and lives as long as
// the process.
namespace Platform {

constexpr Tr::WindowMessage kFirstRegisteredMessage = 0xC000;
constexpr Tr::WindowMessage kLastRegisteredMessage = 0xFFFF;

// The message number of the name: the same number for the same name in any
// letter case, a new one (0xC000 to 0xFFFF, in order of first registration)
// for a new name. 0 for a null or empty name or when the range is used up.
// Callable from any thread.
Tr::WindowMessage registerWindowMessage(const char* name);

} // namespace Platform
