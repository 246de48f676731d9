// The master's automatic start: the program's entry in the list of programs
// that run at log-on, for all users when allowed, else for this user.

#include "app/core/TCXMaster.h"

#include "app/core/MasterTexts.h"
#include "app/core/TOnShowMessage.h"
#include "platform/winbase/CommandLineSplit.h"
#include "platform/win/Registry.h"
#include "platform/win/WinMM.h"

#include <string>

namespace Tr {

namespace {

// Adds or deletes the program's value in the registry's Run key, which Windows reads at log-on.
// Installing and uninstalling both try the machine-wide root first and turn to the current user's
// root when that attempt fails. The per-root helpers log the step that failed, close any key they
// opened, and report back by return value.
const char* const kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Writing, querying and deleting all go by this name; if it changed, entries written under the old
// one would no longer be found for removal.
const char* const kValueName = "VNX.7 Mivano";

TString withValueName(const TString& format)
{
    return TString::format(format.c_str(), TString(kValueName));
}

TString withKeyPath(const TString& format)
{
    return TString::format(format.c_str(), TString(kRunKey));
}

} // namespace

// Opens the Run key under the given root, creating it if absent, and replaces an earlier value of
// the same name. A failure is logged as information, since installAutostart may still succeed with
// the next root.
bool TCXMaster::writeAutostartEntry(Platform::RegKey root)
{
    // The program in double quotes, so a path with blanks stays one argument;
    // quotes and backslashes inside the path are escaped, so no path can add
    // arguments of its own.
    const std::string data =
        Platform::quoteCommandLineArgument(getProgramFileName().c_str(), /*alwaysQuote*/ true) + " /start";
    Platform::RegKey key = 0;
    if (Platform::RegCreateKeyEx(root, kRunKey, 0, nullptr, Platform::REG_OPTION_NON_VOLATILE,
                                 Platform::KEY_ALL_ACCESS, nullptr, &key, nullptr) != Platform::ERROR_SUCCESS) {
        log(withKeyPath(MasterTexts::installCannotOpenKey()), kLogInformation);
        return false;
    }
    // The size of a REG_SZ value counts the terminating zero, hence the + 1: a 20-character
    // command is written as 21 bytes.
    const bool written =
        Platform::RegSetValueEx(key, kValueName, 0, Platform::REG_SZ, reinterpret_cast<const std::uint8_t*>(data.c_str()),
                                static_cast<std::uint32_t>(data.size() + 1)) == Platform::ERROR_SUCCESS;
    if (!written)
        log(withKeyPath(MasterTexts::installCannotSetValue()), kLogInformation);
    Platform::RegCloseKey(key);
    return written;
}

void TCXMaster::installAutostart()
{
    if (writeAutostartEntry(Platform::HKEY_LOCAL_MACHINE))
        log(withValueName(MasterTexts::installedForAll()), kLogVerbose);
    else if (writeAutostartEntry(Platform::HKEY_CURRENT_USER))
        log(withValueName(MasterTexts::installedForUser()), kLogVerbose);
    else
        log(withValueName(MasterTexts::installFailed()), kLogError);
}

// Queries the value before deleting it, to tell an absent entry from a failed deletion: both
// return false, but only the absent entry sets notInstalled.
bool TCXMaster::removeAutostartEntry(Platform::RegKey root, bool& notInstalled)
{
    notInstalled = false;
    Platform::RegKey key = 0;
    if (Platform::RegOpenKeyEx(root, kRunKey, 0, Platform::KEY_ALL_ACCESS, &key) != Platform::ERROR_SUCCESS) {
        log(withKeyPath(MasterTexts::uninstallCannotOpenKey()), kLogInformation);
        return false;
    }
    if (Platform::RegQueryValueEx(key, kValueName, nullptr, nullptr, nullptr) != Platform::ERROR_SUCCESS) {
        log(MasterTexts::uninstallNothingInstalled(), kLogInformation);
        notInstalled = true;
        Platform::RegCloseKey(key);
        return false;
    }
    const bool removed = Platform::RegDeleteValue(key, kValueName) == Platform::ERROR_SUCCESS;
    if (!removed)
        log(withKeyPath(MasterTexts::uninstallCannotRemove()), kLogInformation);
    Platform::RegCloseKey(key);
    return removed;
}

void TCXMaster::uninstallAutostart()
{
    bool notInstalled = false;
    if (removeAutostartEntry(Platform::HKEY_LOCAL_MACHINE, notInstalled)) {
        log(withValueName(MasterTexts::uninstalledForAll()), kLogVerbose);
        return;
    }
    if (removeAutostartEntry(Platform::HKEY_CURRENT_USER, notInstalled)) {
        log(withValueName(MasterTexts::uninstalledForUser()), kLogVerbose);
        return;
    }
    // The second call reset the flag, so here it speaks for the current user's key.
    if (notInstalled)
        log(withValueName(MasterTexts::uninstallNotInstalled()), kLogVerbose);
    else
        log(withValueName(MasterTexts::uninstallFailed()), kLogError);
}

} // namespace Tr
