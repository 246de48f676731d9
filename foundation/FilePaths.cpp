/*
 * Splits and rebuilds path texts by searching for the last separator or dot, and keeps the program
 * path and driver folder in one mutex-guarded record. The program path is looked up on the first
 * request unless it was set before, and the program name is derived from it on each call. Getters
 * return texts by value, so callers hold no reference into the shared record.
 */
#include "foundation/FilePaths.h"

#include <mutex>
#include <unistd.h>

namespace Tr {

namespace {

constexpr char kSeparator = '/';

struct ProcessPaths {
    std::mutex lock;
    bool programPathKnown = false;
    TString programPath;
    TString driverFolder;
};

ProcessPaths& processPaths()
{
    static ProcessPaths paths;
    return paths;
}

TString readOwnExecutablePath()
{
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return TString();
    // readlink writes no terminating NUL, so the byte count it returned is passed as the length.
    return TString(path, static_cast<int>(n));
}

} // namespace

TString extractFileName(const TString& path)
{
    int slash = path.lastIndexOfChar(kSeparator);
    if (slash < 0)
        return path;
    return path.substring(slash + 1);
}

TString extractFileDir(const TString& path)
{
    int slash = path.lastIndexOfChar(kSeparator);
    if (slash < 0)
        return TString();
    if (slash == 0)
        return TString("/");
    return path.substring(0, slash);
}

TString changeFileExtension(const TString& path, const TString& extension)
{
    int dot = path.lastIndexOfChar('.');
    int slash = path.lastIndexOfChar(kSeparator);
    // A dot counts only after the last slash: in "a.b/c" the dot is at 1 and the slash at 3, so
    // the extension is appended. With neither, both are -1 and it is appended too.
    if (dot > slash)
        return path.substring(0, dot) + extension;
    return path + extension;
}

void setProgramPath(const TString& path)
{
    ProcessPaths& p = processPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    p.programPath = path;
    p.programPathKnown = !path.isEmpty();
}

TString getProgramPath()
{
    ProcessPaths& p = processPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    // An empty look-up result also sets the flag, so a failed look-up is not repeated until
    // setProgramPath gets an empty path.
    if (!p.programPathKnown) {
        p.programPath = readOwnExecutablePath();
        p.programPathKnown = true;
    }
    return p.programPath;
}

TString getProgramName()
{
    TString name = extractFileName(getProgramPath());
    int dot = name.lastIndexOfChar('.');
    if (dot < 0)
        return name;
    return name.substring(0, dot);
}

void setDriverFolder(const TString& folder)
{
    ProcessPaths& p = processPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    p.driverFolder = folder;
}

TString withTrailingBackslash()
{
    ProcessPaths& p = processPaths();
    std::lock_guard<std::mutex> guard(p.lock);
    TString folder = p.driverFolder;
    if (!folder.isEmpty() && !folder.endsWith("/"))
        folder.appendChar(kSeparator);
    return folder;
}

TString readUntilHash(const TString& text, int& position)
{
    int len = text.length();
    if (position < 0)
        position = 0;
    if (position >= len) {
        position = len;
        return TString();
    }
    int start = position;
    // For "ab#cd" from 0 this stops at 2 and gives "ab". The caller must step over the '#', or the
    // next call returns an empty text at the same place.
    while (position < len && text.charAt(position) != '#')
        ++position;
    return text.substring(start, position - start);
}

} // namespace Tr
