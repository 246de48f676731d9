#pragma once

#include "foundation/TString.h"

#include <cstddef>

namespace Tr {

// Files and folders. Paths use '/' as the only separator; a backslash is an
// ordinary character of a file name.

// The path exists and is not a folder.
bool fileExists(const TString& path);

// The path exists and is a folder.
bool directoryExists(const TString& path);

// True for the root folder "/" only.
bool isRootPath(const TString& path);

// True when the path, after any leading double quotes and bytes of value 32
// or below, starts with '/'.
bool isAbsolutePath(const TString& path);

// An absolute path comes back unchanged; otherwise the path is joined to the
// base folder with exactly one '/' between them. With an empty base the path
// stays as it is.
TString makeAbsolutePath(const TString& path, const TString& baseFolder);

// The process's current folder, empty when it cannot be read.
TString getCurrentFolder();

// The path made absolute against the current folder (unchanged when it is
// absolute already or empty).
TString makeAbsoluteToCurrentFolder(const TString& path);

// Creates the folder and any missing parents, parents first. True when the
// folder exists afterwards. An empty path, or a relative path with no '/',
// gives false and creates nothing.
bool createDirectories(const TString& path);

// Reads a whole file into a new buffer of exactly its size (no terminating
// NUL). Returns null on failure and, when errorText is given, sets it to the
// reason. The buffer is released with freeBuffer.
char* readWholeFile(const TString& path, std::size_t& size, TString* errorText = nullptr);

// Releases a buffer from readWholeFile; null is allowed.
void freeBuffer(void* buffer);

// Replaces the file's content as one step: the bytes go to a temporary file
// in the same folder, which is flushed to disk and then renamed over the
// target. A reader sees either the old or the new content, never a mix.
// False (and the target untouched) when any step fails; then reason, when
// given, says which step failed and why.
bool writeFileAtomically(const TString& path, const void* data, std::size_t size, TString* reason = nullptr);

} // namespace Tr
