#pragma once

// The user-visible texts of the master that go through the translation
// lookup ("Language.ini"), each looked up once on first use. Texts that are
// never translated stand where they are used.

#include "foundation/TString.h"

namespace Tr {
namespace MasterTexts {

const TString& silentMode();
const TString& verboseMode();
const TString& debugMode();
const TString& noDebugMode();
const TString& willCloseImmediately();
const TString& unknownParameter();
const TString& needsFileName();
const TString& needsMidiDevice();
const TString& needsNumber();
const TString& virtualPortsOutOfRange();
const TString& loadingSettingsFailed();
const TString& ignoringInstall();
const TString& installingAutostart();
const TString& settingsLoaded();
const TString& settingsLoadFailed();
const TString& settingsSaved();
const TString& settingsSaveFailed();
const TString& projectLoaded();
const TString& projectMissing();
const TString& loadingProjectFailed();
const TString& errorLoadingProjectFile();
const TString& webPageQuestion();
const TString& documentationQuestion();
// "%s" the documentation file, "%s" why it could not be opened.
const TString& documentationNotOpened();

// Automatic start.
const TString& installCannotOpenKey();
const TString& installCannotSetValue();
const TString& installedForAll();
const TString& installedForUser();
const TString& installFailed();
const TString& uninstallCannotOpenKey();
const TString& uninstallNothingInstalled();
const TString& uninstallCannotRemove();
const TString& uninstalledForAll();
const TString& uninstalledForUser();
const TString& uninstallNotInstalled();
const TString& uninstallFailed();

} // namespace MasterTexts
} // namespace Tr
