#pragma once

#include <string>

namespace Platform {

// A folder in which only the calling user can make, replace or remove files,
// for the program's per-user lock and hand-over socket:
// - $XDG_RUNTIME_DIR, when it is a real directory (not a link) owned by the
//   user that neither group nor others may write;
// - otherwise /tmp/vnx7-<uid>, made with mode 0700 when missing. One that
//   already exists is taken only when it is a real directory of the user with
//   no rights for group or others (someone else may have made it first).
// Returns the folder, or an empty text with the reason in error.
std::string privateRuntimeFolder(std::string* error = nullptr);

// Whether the folder is one privateRuntimeFolder would accept: a directory (not
// a link) owned by the user and writable by nobody else; with strict also not
// readable or searchable by anybody else. On false, error says why.
bool isPrivateFolder(const std::string& folder, bool strict, std::string* error = nullptr);

} // namespace Platform
