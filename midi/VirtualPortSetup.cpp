/*
 * Holds the name tests that pick out this application's bus ports, the lookup of the driver's
 * setup file, and a call that forwards to the factory's port set-up.
 */
#include "midi/VirtualPortSetup.h"

#include "foundation/FilePaths.h"
#include "foundation/FileUtils.h"
#include "midi/ZMIDIFactory.h"
#include "midi/ZMidiLibrary.h"
#include "midi/ZMidiPortNames.h"
#include "platform/win/ZMidiLib.h"

namespace Tr {

bool setupVirtualPorts(const TString& displayName, int count, bool ask, bool numbered)
{
    return ZMIDIFactory::getInstance()->setupPorts(displayName, count, ask, numbered);
}

bool hasNumberedName(const TString& base, const TString& text)
{
    if (base.isEmpty())
        return true;
    if (!text.startsWith(base))
        return false;
    // With base "App", "App0100" passes and "App01x" fails; "App" alone skips the loop and passes.
    for (int i = base.length(); i < text.length(); ++i) {
        const char c = text.charAt(i);
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isSameBaseName(const TString& sideName, const TString& filter)
{
    if (filter.isEmpty())
        return true;
    const TString rest = removeSidePrefix(removeSidePrefix(sideName, true), false);
    const char last = filter.charAt(filter.length() - 1);
    // An exact match keeps the filter "Port 1" from also taking "Port 10", while the filter "Port"
    // takes both.
    if (last >= '0' && last <= '9')
        return rest.equals(filter);
    return rest.startsWith(filter, true);
}

TString findBusSetupFile()
{
    const TString folder = withTrailingBackslash();
    if (folder.isEmpty())
        return TString();
    return folder + "zelvarbus.inf";
}

bool busSetupFileExists()
{
    const TString path = findBusSetupFile();
    return !path.isEmpty() && fileExists(path);
}

bool isBusDriverInstalled()
{
    if (isDriverLibraryAvailable() && Platform::ZMIDI_IsBusInstalled() != 0)
        return true;
    return busSetupFileExists();
}

} // namespace Tr
