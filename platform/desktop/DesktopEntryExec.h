#pragma once

// The Exec key of desktop-entry files (the files that desktop sessions read
// to start programs, for example at log-on): an argument vector written so
// that a desktop reads back exactly the same arguments, whatever characters
// they hold, and never runs anything the arguments only spell out.

#include <string>
#include <vector>

namespace Platform {

// The value of an Exec key for the arguments (program first). Arguments with
// blanks or characters that a desktop treats specially are put in double
// quotes with '"', '`', '$' and '\' escaped; a literal '%' is written "%%";
// then the value is escaped as a desktop-entry string ("\\", "\n", "\t",
// "\r").
std::string makeDesktopExecValue(const std::vector<std::string>& arguments);

// The arguments of an Exec value as a desktop reads them; false when the
// value cannot be read (an unterminated quote). Field codes other than "%%"
// are kept as they stand.
bool parseDesktopExecValue(const std::string& value, std::vector<std::string>& arguments);

// Escaping and unescaping of desktop-entry string values.
std::string escapeDesktopString(const std::string& text);
std::string unescapeDesktopString(const std::string& text);

} // namespace Platform
