/*
 * Works out the user's configuration and documents folders from environment variables. A lookup
 * consults the mutex-guarded override table first, and only then the environment, where a
 * dedicated variable wins over a folder below HOME. The disk is not looked at, so the result may
 * name a folder that does not exist.
 */
#include "foundation/SpecialFolders.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace Tr {

namespace {

std::mutex overrideLock;
// Callers hold overrideLock while they use the table.
std::map<int, TString>& overrides()
{
    static std::map<int, TString> table;
    return table;
}

// Only an absolute value counts: a relative one would depend on the current folder.
TString absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return TString();
    return TString(value);
}

TString inHome(const char* child)
{
    TString home = absoluteEnv("HOME");
    if (home.isEmpty())
        return TString();
    // A HOME of / gives /.config, not //.config.
    if (!home.endsWith("/"))
        home += "/";
    return home + child;
}

} // namespace

TString getSpecialFolderPath(int folderId)
{
    {
        // The path is copied out before the guard lets go, so a concurrent override change cannot
        // disturb it.
        std::lock_guard<std::mutex> guard(overrideLock);
        auto it = overrides().find(folderId);
        if (it != overrides().end())
            return it->second;
    }
    TString path;
    switch (folderId) {
    case kFolderAppData:
        path = absoluteEnv("XDG_CONFIG_HOME");
        if (path.isEmpty())
            path = inHome(".config");
        break;
    case kFolderDocuments:
        path = absoluteEnv("XDG_DOCUMENTS_DIR");
        if (path.isEmpty())
            path = inHome("Documents");
        break;
    default:
        break;
    }
    return path;
}

TString getAppDataFolder()
{
    return getSpecialFolderPath(kFolderAppData);
}

TString getDocumentsFolder()
{
    return getSpecialFolderPath(kFolderDocuments);
}

void setSpecialFolderOverride(int folderId, const TString& path)
{
    std::lock_guard<std::mutex> guard(overrideLock);
    if (path.isEmpty())
        overrides().erase(folderId);
    else
        overrides()[folderId] = path;
}

} // namespace Tr
