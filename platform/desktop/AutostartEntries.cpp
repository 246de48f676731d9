#include "platform/desktop/AutostartEntries.h"

#include "foundation/FileUtils.h"
#include "platform/winbase/CommandLineSplit.h"
#include "platform/desktop/DesktopEntryExec.h"
#include "platform/winbase/WinMMTypes.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

const char* const kRunKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

struct OpenRunKey {
    std::string folder;
    bool writable = false;
};

struct RunKeyState {
    std::mutex lock;
    std::map<RegKey, OpenRunKey> handles;
    // Far from the simulated device registry's handles, which count up from 0x1000.
    RegKey nextHandle = 0x70000000u;
};

RunKeyState& state()
{
    static RunKeyState* const s = new RunKeyState();
    return *s;
}

bool isAbsolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (isAbsolute(home))
        return home;
    if (const passwd* entry = getpwuid(getuid())) {
        if (isAbsolute(entry->pw_dir))
            return entry->pw_dir;
    }
    return std::string();
}

// The first absolute folder of a colon-separated list.
std::string firstAbsoluteFolder(const char* list)
{
    if (list == nullptr)
        return std::string();
    std::stringstream folders(list);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (isAbsolute(folder.c_str()))
            return folder;
    }
    return std::string();
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder can be written, or made by whoever may write its nearest
// existing parent.
bool canWriteOrMake(std::string folder)
{
    for (;;) {
        struct stat info {};
        if (stat(folder.c_str(), &info) == 0)
            return S_ISDIR(info.st_mode) && access(folder.c_str(), W_OK | X_OK) == 0;
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return false;
        folder = slash == 0 ? "/" : folder.substr(0, slash);
    }
}

bool wantsWriting(std::uint32_t access)
{
    return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0;
}

RegResult resultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_WRITE_FAULT;
    }
}

bool lookUp(RegKey key, OpenRunKey& found)
{
    RunKeyState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.handles.find(key);
    if (it == s.handles.end())
        return false;
    found = it->second;
    return true;
}

std::string entryText(const std::string& valueName, const std::vector<std::string>& arguments)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + escapeDesktopString(valueName) + "\n"
           "Exec=" + makeDesktopExecValue(arguments) + "\n";
}

// The Exec value of the file's "[Desktop Entry]" group (empty without one);
// false when the file cannot be read.
bool readExecValue(const std::string& path, std::string& value)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    bool inEntry = false;
    value.clear();
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.compare(0, 5, "Exec=") == 0) {
            value = line.substr(5);
            return true;
        }
    }
    return true;
}

} // namespace

bool isRunKeyPath(const char* subKey)
{
    if (subKey == nullptr)
        return false;
    std::string path(subKey);
    while (!path.empty() && path.front() == '\\')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '\\')
        path.pop_back();
    const std::string expected(kRunKeyPath);
    if (path.size() != expected.size())
        return false;
    for (size_t i = 0; i < path.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(expected[i])))
            return false;
    }
    return true;
}

bool isRunKeyHandle(RegKey key)
{
    OpenRunKey ignored;
    return lookUp(key, ignored);
}

std::string autostartFolder(RegKey root)
{
    if (root == HKEY_LOCAL_MACHINE) {
        std::string folder = firstAbsoluteFolder(std::getenv("XDG_CONFIG_DIRS"));
        if (folder.empty())
            folder = "/etc/xdg";
        return folder + "/autostart";
    }
    if (root == HKEY_CURRENT_USER) {
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        if (isAbsolute(configHome))
            return std::string(configHome) + "/autostart";
        const std::string home = homeFolder();
        return home.empty() ? std::string() : home + "/.config/autostart";
    }
    return std::string();
}

std::string autostartFileName(const std::string& valueName)
{
    std::string name;
    bool pendingDash = false;
    for (const char c : valueName) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '.')
            continue;
        if (u < 128 && std::isalnum(u)) {
            if (pendingDash && !name.empty())
                name += '-';
            pendingDash = false;
            name += static_cast<char>(std::tolower(u));
        } else {
            pendingDash = true;
        }
    }
    return name.empty() ? std::string() : name + ".desktop";
}

RegResult openRunKey(RegKey root, bool create, std::uint32_t access, RegKey* result, std::uint32_t* disposition)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = 0;
    const std::string folder = autostartFolder(root);
    if (folder.empty())
        return ERROR_FILE_NOT_FOUND;
    const bool existed = isFolder(folder);
    if (create && !Tr::createDirectories(folder.c_str()))
        return ERROR_ACCESS_DENIED;
    const bool writable = canWriteOrMake(folder);
    if ((create || wantsWriting(access)) && !writable)
        return ERROR_ACCESS_DENIED;
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;

    RunKeyState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const RegKey key = s.nextHandle++;
    s.handles[key] = OpenRunKey{folder, writable && wantsWriting(access)};
    *result = key;
    return ERROR_SUCCESS;
}

namespace {

// The entry file of a value under an open key.
RegResult entryPath(RegKey key, const std::string& valueName, bool forWriting, RegResult unusableName,
                    std::string& path, std::string& folder)
{
    OpenRunKey open;
    if (!lookUp(key, open))
        return ERROR_INVALID_HANDLE;
    if (forWriting && !open.writable)
        return ERROR_ACCESS_DENIED;
    const std::string fileName = autostartFileName(valueName);
    if (fileName.empty())
        return unusableName;
    folder = open.folder;
    path = open.folder + "/" + fileName;
    return ERROR_SUCCESS;
}

} // namespace

RegResult setRunValue(RegKey key, const std::string& valueName, const std::string& data)
{
    std::string path;
    std::string folder;
    const RegResult found = entryPath(key, valueName, /*forWriting*/ true, ERROR_INVALID_PARAMETER, path, folder);
    if (found != ERROR_SUCCESS)
        return found;
    const std::vector<std::string> arguments = splitCommandLineArguments(data);
    if (arguments.empty())
        return ERROR_INVALID_PARAMETER;
    if (!Tr::createDirectories(folder.c_str()))
        return ERROR_ACCESS_DENIED;
    const std::string text = entryText(valueName, arguments);
    errno = 0;
    if (!Tr::writeFileAtomically(path.c_str(), text.data(), text.size()))
        return errno == 0 ? ERROR_WRITE_FAULT : resultOfErrno(errno);
    return ERROR_SUCCESS;
}

RegResult queryRunValue(RegKey key, const std::string& valueName, std::string& data)
{
    std::string path;
    std::string folder;
    const RegResult found = entryPath(key, valueName, /*forWriting*/ false, ERROR_FILE_NOT_FOUND, path, folder);
    if (found != ERROR_SUCCESS)
        return found;
    std::string exec;
    if (!readExecValue(path, exec))
        return access(path.c_str(), F_OK) == 0 ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    data.clear();
    std::vector<std::string> arguments;
    if (!parseDesktopExecValue(exec, arguments))
        return ERROR_SUCCESS; // the entry is there, its command line unreadable
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            data += ' ';
        data += quoteCommandLineArgument(arguments[i], /*alwaysQuote*/ i == 0);
    }
    return ERROR_SUCCESS;
}

RegResult deleteRunValue(RegKey key, const std::string& valueName)
{
    std::string path;
    std::string folder;
    const RegResult found = entryPath(key, valueName, /*forWriting*/ true, ERROR_FILE_NOT_FOUND, path, folder);
    if (found != ERROR_SUCCESS)
        return found;
    if (unlink(path.c_str()) != 0)
        return resultOfErrno(errno);
    return ERROR_SUCCESS;
}

RegResult closeRunKey(RegKey key)
{
    RunKeyState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.handles.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // namespace Platform
