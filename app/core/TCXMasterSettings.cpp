// The master's settings file: where it lies, reading it once at start and
// writing it once at exit, each owner with its own sections.

#include "app/core/TCXMaster.h"

#include "app/core/CXMasterListener.h"
#include "app/core/MasterTexts.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/Exception.h"
#include "foundation/FilePaths.h"
#include "foundation/FileUtils.h"
#include "foundation/SpecialFolders.h"
#include "foundation/TIniFile.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortSettings.h"
#include "midi/TMidiAliasManager.h"

namespace Tr {

namespace {

const char* const kCurrentSection = "Current";
const char* const kConfirmProjectDocsKey = "ConfirmProjectDocs";

} // namespace

TString getUserDataFolder()
{
    return getAppDataFolder() + "/Zelvar";
}

// Derives the default project and settings names from the program's own path: "app.exe" gives
// "app.zcxp" and "app.zcxs". A project is taken only if it exists beside the program, otherwise
// the path is left empty.
void TCXMaster::setUpPaths()
{
    const TString program = getProgramFileName();
    const TString defaultProject = changeFileExtension(program, ".zcxp");
    setProjectFile(fileExists(defaultProject) ? defaultProject : TString());

    settingsFile = changeFileExtension(program, ".zcxs");
    // A settings file beside the program wins. Otherwise the same file name is used in the user
    // data folder, whether or not the file exists there yet.
    if (!fileExists(settingsFile))
        settingsFile = getUserDataFolder() + "/" + extractFileName(settingsFile);
}

// The file saveSettings writes to. It can differ from the file that is read, which
// getSettingsSourceFileName returns.
TString TCXMaster::getSettingsFileName()
{
    if (commandLineFiles && !commandLineFiles->settingsFile.isEmpty())
        return commandLineFiles->settingsFile;
    return settingsFile;
}

// The file loadSettings reads from. The command line comes first, then settingsSource if one is
// set, then the regular settings file. With settingsSource set, settings are thus read from one
// file and written to another.
TString TCXMaster::getSettingsSourceFileName()
{
    if (commandLineFiles && !commandLineFiles->settingsFile.isEmpty())
        return commandLineFiles->settingsFile;
    if (!settingsSource.isEmpty())
        return settingsSource;
    return settingsFile;
}

// ---------------------------------------------------------------------------
// Reading

bool TCXMaster::loadSettings()
{
    advanceTo(kStateSettingsLoaded);
    raiseStateTo(kStateSettingsLoaded);
    // The command line file becomes the regular settings file for both reading and writing.
    // Clearing settingsSource is needed because it would otherwise take precedence when the source
    // name is asked for below.
    if (commandLineFiles && !commandLineFiles->settingsFile.isEmpty()) {
        settingsFile = commandLineFiles->settingsFile;
        settingsSource.clear();
        commandLineFiles->settingsFile.clear();
        log(TString::format("Using settings file from command line: %s", settingsFile), kLogInformation);
    }
    try {
        TIniFile file(getSettingsSourceFileName());
        // A missing file gives empty sections: every owner keeps its defaults.
        const bool loaded = file.load();
        readSettings(file);
        if (loaded)
            log(TString::format(MasterTexts::settingsLoaded().c_str(), file.getFileName()), kLogInformation);
        if (file.heldLineCount() > 0)
            log(TString::format("The settings file %s holds %d line(s) with a NUL byte: they are not read, and "
                                "kept as they stand when the settings are written.",
                                file.getFileName(), file.heldLineCount()),
                kLogInformation);
    } catch (const Exception& e) {
        reportException(e);
        return false;
    }
    // False if any owner threw while reading, although the other owners have their settings by
    // then. A missing file alone is no failure.
    return ownerSettingsFailures == 0;
}

// Hands the parsed settings to each owner: first the listeners, then the MIDI ports and the
// aliases. Also used by loadSettingsFrom, so it can run more than once in a session and starts its
// failure count afresh each time.
void TCXMaster::readSettings(TIniFile& settings)
{
    advanceTo(kStateSettingsLoaded);
    raiseStateTo(kStateSettingsLoaded);

    // One owner's bad value must not cost the others their settings.
    ownerSettingsFailures = 0;
    auto readOwner = [this](auto&& read) {
        try {
            read();
        } catch (const Exception& e) {
            ++ownerSettingsFailures;
            reportException(e);
        }
    };
    // The count is taken once and used for both passes; listenerAt can return null for an index,
    // which is skipped.
    const int count = listenerCount();
    for (int i = 0; i < count; ++i) {
        if (CXMasterListener* listener = listenerAt(i))
            readOwner([&] { listener->loadSettings(settings); });
    }
    readOwner([&] { MidiPortSettings::load(*MidiManager::getInstance(), settings); });
    readOwner([&] { TMidiAliasManager::getInstance()->loadSettings(settings); });
    // The current value serves as the default, so a file without this key leaves the setting as it
    // is.
    confirmProjectDocs =
        settings.readBool(kCurrentSection, kConfirmProjectDocsKey, confirmProjectDocs != 0) ? 1 : 0;
    // A second pass, so that each listener is told only after the ports, the aliases and all other
    // listeners have read their part.
    for (int i = 0; i < count; ++i) {
        if (CXMasterListener* listener = listenerAt(i))
            readOwner([&] { listener->settingsLoaded(); });
    }
}

// Reads settings from a file of the caller's choice without making it the regular settings file.
// Unlike in loadSettings, a file that cannot be loaded is an error here, and the present settings
// stay untouched.
void TCXMaster::loadSettingsFrom(const TString& fileName)
{
    TIniFile file(fileName);
    if (!file.load()) {
        log(TString::format(MasterTexts::settingsLoadFailed().c_str(), fileName), kLogError);
        return;
    }
    readSettings(file);
    log(TString::format(MasterTexts::settingsLoaded().c_str(), fileName), kLogInformation);
}

// ---------------------------------------------------------------------------
// Writing

bool TCXMaster::saveSettings()
{
    // Must be tested before the state is raised below, since afterwards the state would no longer
    // show whether settings were ever read.
    if (getState() < kStateSettingsLoaded)
        return false; // never read, so nothing of ours to write
    advanceTo(kStateSettingsSaved);
    raiseStateTo(kStateSettingsSaved);
    isCloseRequested();
    if (closeBlocksSaving)
        return false;
    try {
        TIniFile file(getSettingsFileName());
        // Sections and keys that no owner writes survive.
        file.load();
        writeSettings(file);
        TString reason;
        if (!file.save(&reason)) {
            reportException(Exception("Error writing settings file."));
            log(TString::format("The settings file %s was not written: %s.", file.getFileName(), reason), kLogError);
            return false;
        }
        reportDroppedLines(file);
        log(TString::format(MasterTexts::settingsSaved().c_str(), file.getFileName()), kLogInformation);
        // From now on the regular file holds the settings, so later reads no longer go to the
        // separate source. After a failed save the source is kept, because the regular file may
        // not have its contents.
        settingsSource.clear();
        return true;
    } catch (const Exception& e) {
        reportException(e);
        return false;
    }
}

// Called after a successful save only, as the message states that the file was written without
// those lines.
void TCXMaster::reportDroppedLines(const TIniFile& written)
{
    if (written.droppedLineCount() > 0)
        log(TString::format("The settings file %s was written without the %d line(s) it held before its first "
                            "section: settings are read only inside a section.",
                            written.getFileName(), written.droppedLineCount()),
            kLogError);
}

void TCXMaster::writeSettings(TIniFile& settings)
{
    MidiPortSettings::save(*MidiManager::getInstance(), settings);
    TMidiAliasManager::getInstance()->saveSettings(settings);
    notifyListeners([&settings](CXMasterListener& l) { l.saveSettings(settings); });
    if (confirmProjectDocs != 1)
        settings.writeBool(kCurrentSection, kConfirmProjectDocsKey, confirmProjectDocs != 0);
    notifyListeners([](CXMasterListener& l) { l.settingsSaved(); });
}

// Writes a copy of the settings to the given file. The master's state, its regular settings file
// and settingsSource stay as they are, so this does not replace saveSettings.
void TCXMaster::saveSettingsTo(const TString& fileName)
{
    try {
        TIniFile file(fileName);
        // Merges into an existing file: what it already holds is read first, and the owners then
        // write their values over it. The result is not checked, since the file may be a new one.
        file.load();
        writeSettings(file);
        TString reason;
        if (!file.save(&reason)) {
            log(TString::format(MasterTexts::settingsSaveFailed().c_str(), fileName), kLogError);
            log(TString::format("The settings file %s was not written: %s.", fileName, reason), kLogError);
            return;
        }
        reportDroppedLines(file);
        log(TString::format(MasterTexts::settingsSaved().c_str(), fileName), kLogInformation);
    } catch (const Exception& e) {
        reportException(e);
    }
}

} // namespace Tr
