/*
 * Chooses a folder that only the current user can write to, trying the session's runtime folder
 * first and a per-user folder in /tmp second. Both go through isPrivateFolder, the second under
 * the stricter rule.
 */
#include "platform/ipc/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

void setError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

} // namespace

bool isPrivateFolder(const std::string& folder, bool strict, std::string* error)
{
    struct stat info {};
    // lstat looks at a link itself, so a link to a folder fails the directory test below.
    if (folder.empty() || lstat(folder.c_str(), &info) != 0) {
        setError(error, "cannot reach folder '" + folder + "': " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        setError(error, "'" + folder + "' is not a folder");
        return false;
    }
    if (info.st_uid != geteuid()) {
        setError(error, "folder '" + folder + "' belongs to another user");
        return false;
    }
    // Mode 0755 passes the plain test, as only the owner may write, but fails the strict one.
    const mode_t forbidden = strict ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
    if ((info.st_mode & forbidden) != 0) {
        setError(error, "folder '" + folder + "' is open to other users");
        return false;
    }
    return true;
}

std::string privateRuntimeFolder(std::string* error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // No error is passed on here, since a refused folder only leads to the fallback.
    if (runtime != nullptr && *runtime == '/' && isPrivateFolder(runtime, /*strict*/ false))
        return runtime;

    const std::string fallback = "/tmp/vnx7-" + std::to_string(geteuid());
    if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "cannot make folder '" + fallback + "': " + std::strerror(errno));
        return {};
    }
    if (!isPrivateFolder(fallback, /*strict*/ true, error))
        return {};
    return fallback;
}

} // namespace Platform
