#include "app/TJuceCXMaster.h"

#include "app/MessageBoxes.h"
#include "foundation/FilePaths.h"
#include "foundation/FileUtils.h"
#include "foundation/SpecialFolders.h"

namespace Tr {

TJuceCXMaster::TJuceCXMaster()
{
    setProgramFileName(getProgramPath());
}

TJuceCXMaster::~TJuceCXMaster()
{
    // Shut down while this object is still whole: the log thread and the
    // listeners may call the master until then.
    shutdown();
}

void TJuceCXMaster::init()
{
    const bool first = getState() == kStateCreated;
    TCXMaster::init();
    const TString settings = getSettingsFile();
    if (!first || settings.isEmpty() || fileExists(settings))
        return;
    // The per-user application data folder itself, the one the "Zelvar"
    // folder of the usual settings file lies in.
    const TString candidate = getAppDataFolder() + "/" + extractFileName(settings);
    if (fileExists(candidate))
        setSettingsSource(candidate);
}

bool TJuceCXMaster::confirm(const TString& text)
{
    return showConfirmBox(text);
}

void TJuceCXMaster::showInformation(const TString& text)
{
    showInformationBox(text);
}

void TJuceCXMaster::showError(const TString& text)
{
    showErrorBox(text);
}

void registerJuceMaster()
{
    setMasterCreator([]() -> TCXMaster* { return new TJuceCXMaster(); });
}

} // namespace Tr
