/*
 * Supplies translatable messages, each held in a function-local static that translate() fills on
 * the first call and later calls return by reference. The language initialises such a static once,
 * even when two threads make the first call together. Because the result is kept, a change of
 * language after a text's first use does not alter that text. Texts with %s or %d are returned
 * unformatted, so the caller must supply values that match in number, order and type.
 */
#include "app/core/MasterTexts.h"

#include "foundation/Translate.h"

namespace Tr {
namespace MasterTexts {

// The lookup happens at the first call and not at program start, so the translation data must be
// ready by then.
const TString& silentMode()
{
    static const TString text = translate("Silent mode");
    return text;
}

const TString& verboseMode()
{
    static const TString text = translate("Verbose mode");
    return text;
}

const TString& debugMode()
{
    static const TString text = translate("Debug mode");
    return text;
}

const TString& noDebugMode()
{
    static const TString text = translate("No Debug mode");
    return text;
}

const TString& willCloseImmediately()
{
    static const TString text = translate("will close immediately");
    return text;
}

// The %s is part of the text handed to the lookup, so a translation has to carry it as well.
const TString& unknownParameter()
{
    static const TString text = translate("Unknown parameter: %s");
    return text;
}

const TString& needsFileName()
{
    static const TString text = translate("Parameter %s requires a filename argument.");
    return text;
}

const TString& needsMidiDevice()
{
    static const TString text = translate("Parameter %s requires a MIDI device argument.");
    return text;
}

const TString& needsNumber()
{
    static const TString text = translate("Parameter %s requires a number argument.");
    return text;
}

// The slot is a %d and needs an integer, unlike the parameter texts above, which take a string.
const TString& virtualPortsOutOfRange()
{
    static const TString text = translate("Requested number of virtual MIDI ports %d out of range.");
    return text;
}

// Takes two strings, the quoted one first. settingsLoadFailed() has a single slot, so the two
// texts cannot be swapped without changing the caller's values.
const TString& loadingSettingsFailed()
{
    static const TString text = translate("Loading settings from '%s': %s");
    return text;
}

const TString& ignoringInstall()
{
    static const TString text = translate("Ignoring /install parameter");
    return text;
}

const TString& installingAutostart()
{
    static const TString text = translate("Installing autostart");
    return text;
}

const TString& settingsLoaded()
{
    static const TString text = translate("Settings loaded successfully from %s.");
    return text;
}

const TString& settingsLoadFailed()
{
    static const TString text = translate("Error loading settings from file: %s.");
    return text;
}

const TString& settingsSaved()
{
    static const TString text = translate("Settings saved successfully to %s.");
    return text;
}

const TString& settingsSaveFailed()
{
    static const TString text = translate("Error saving settings to file: %s.");
    return text;
}

const TString& projectLoaded()
{
    static const TString text = translate("Loaded Project file.");
    return text;
}

// The line break puts the inserted string on a line of its own.
const TString& projectMissing()
{
    static const TString text = translate("ERROR: Project file does not exist: \n%s");
    return text;
}

const TString& loadingProjectFailed()
{
    static const TString text = translate("Loading project from '%s': %s");
    return text;
}

// Has no slot and ends in a line break, so details can be appended beneath it.
const TString& errorLoadingProjectFile()
{
    static const TString text = translate("Error loading project file:\n");
    return text;
}

const TString& webPageQuestion()
{
    static const TString text = translate("The project has an associated web page.\nDo you want to see it now?");
    return text;
}

const TString& documentationQuestion()
{
    static const TString text = translate("The project has associated documentation in %s format.\nDo you want to open it now?");
    return text;
}

const TString& documentationNotOpened()
{
    static const TString text = translate("The documentation '%s' could not be opened: %s.");
    return text;
}

const TString& installCannotOpenKey()
{
    static const TString text = translate("Install: Could not open/create reg key: %s");
    return text;
}

const TString& installCannotSetValue()
{
    static const TString text = translate("Install: Could not add entry to reg key: %s");
    return text;
}

const TString& installedForAll()
{
    static const TString text = translate("Successfully installed autostart of %s");
    return text;
}

// Looked up separately from installedForAll(), so each wording needs its own translation.
const TString& installedForUser()
{
    static const TString text = translate("Successfully installed autostart of %s for this user");
    return text;
}

const TString& installFailed()
{
    static const TString text = translate("Unable to install autostart for %s!");
    return text;
}

const TString& uninstallCannotOpenKey()
{
    static const TString text = translate("Uninstall: Could not open/create reg key: %s");
    return text;
}

// Has no slot, whereas uninstallNotInstalled() takes one string.
const TString& uninstallNothingInstalled()
{
    static const TString text = translate("Uninstall: nothing to uninstall -- is not installed!");
    return text;
}

const TString& uninstallCannotRemove()
{
    static const TString text = translate("Uninstall: Could not remove entry to reg key: %s");
    return text;
}

const TString& uninstalledForAll()
{
    static const TString text = translate("Successfully uninstalled %s globally");
    return text;
}

const TString& uninstalledForUser()
{
    static const TString text = translate("Successfully uninstalled %s for this user");
    return text;
}

const TString& uninstallNotInstalled()
{
    static const TString text = translate("Could not uninstall %s, since it was not installed.");
    return text;
}

// Takes one string, as installFailed() does.
const TString& uninstallFailed()
{
    static const TString text = translate("Unable to uninstall %s!");
    return text;
}

} // namespace MasterTexts
} // namespace Tr
