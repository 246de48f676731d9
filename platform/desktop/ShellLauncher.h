#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// Opens a file the way a desktop shell's default verb does, without ever
// handing a command line to a shell: a program (a regular file we may
// execute) is started itself with the parameters split into its argument
// vector by the Windows command-line rules; anything else (documents,
// folders) goes to the desktop's opener, "xdg-open", as its one argument.
// A file name enclosed in one pair of double quotes loses them, as shells do.
// Children get /dev/null as input, none of our other descriptors, default
// signal handling and a session of their own; each is reaped when it ends.
// directory, when not empty, is the child's working folder.
// Returns kShellOk when the child was started, else SE_ERR_FNF (no such
// file, empty name, control characters in name or parameters),
// SE_ERR_ACCESSDENIED, ERROR_BAD_FORMAT, SE_ERR_NOASSOC (no opener) or
// SE_ERR_OOM.
intptr_t shellOpen(const char* file, const char* parameters, const char* directory);

// Opens a document with the desktop's opener, always: the file is handed to
// the opener as its one argument even when it could be run as a program, so
// a document that happens to be executable is shown, never started. Results
// as for shellOpen.
intptr_t shellOpenDocument(const char* file);

// Why a shellOpen or shellOpenDocument result is a failure, in words ("no
// program opens documents here: ..." for SE_ERR_NOASSOC); empty for kShellOk.
std::string shellOpenProblem(intptr_t result);

// Children started by shellOpen that have not ended yet.
int runningShellChildren();

// Waits until every child has ended; false when the time ran out first.
bool waitForShellChildren(int timeoutMs);

// The program that opens documents, searched on PATH ("xdg-open" unless
// changed; tests put a program of their own here). Returns the previous one.
std::string setDocumentOpener(const std::string& program);

} // namespace Platform
