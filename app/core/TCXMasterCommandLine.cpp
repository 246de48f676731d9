// The master's command line: storing the arguments, the pre-tests and the
// two-pass parser with the options that act.

#include "app/core/TCXMaster.h"

#include "app/core/CXMasterListener.h"
#include "app/core/MasterTexts.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/Exception.h"
#include "foundation/FileUtils.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/VirtualPortSetup.h"
#include "midi/ZMIDIFactory.h"

#include <cstring>

namespace Tr {

namespace {

// Stores the program's arguments and turns them into actions. A copy of the stored list goes
// through a parser that removes what it understands in two passes, with the listeners taking their
// options in between; what is left is logged as unknown. The helpers for single options delete
// entries at a given index, so that index then names the next argument. The pre-tests read the
// stored list instead and keep their answers in fields, some of which the parser also writes.
const char* const kVirtualPortName = "VNX.7 Mivano";
const int kMostVirtualPorts = 5;

// The argument is the option word after "-" or "/", compared exactly.
bool isOption(const TString& argument, const char* word)
{
    const char first = argument.charAt(0);
    if (first != '-' && first != '/')
        return false;
    // The match is exact and skips one prefix character: "-close" and "/close" match, "-Close" and
    // "--close" do not.
    return std::strcmp(argument.c_str() + 1, word) == 0;
}

bool isAnyOption(const TString& argument, const char* word, const char* otherWord)
{
    return isOption(argument, word) || isOption(argument, otherWord);
}

bool hasOption(const TStringList& list, const char* word)
{
    for (int i = 0; i < list.count(); ++i) {
        if (isOption(list.at(i), word))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Storing the arguments

void TCXMaster::storeArguments(const TStringList& list)
{
    arguments.assign(list);
}

void TCXMaster::setArguments(int count, const char* const* texts)
{
    TStringList list;
    // Starts at 1 because entry 0 is the program file. A null entry becomes an empty argument, so
    // the later ones keep their positions.
    for (int i = 1; i < count; ++i)
        list.add(texts[i] == nullptr ? "" : texts[i]);
    setArgumentList(count > 0 && texts[0] != nullptr ? TString(texts[0]) : TString(), list);
}

void TCXMaster::setArgumentList(const TString& programFileName, const TStringList& list)
{
    // init runs inside this call, before the new list is stored, so during it the pre-tests would
    // still see the previous arguments.
    setProgramFile(programFileName);
    storeArguments(list);
}

void TCXMaster::setProgramFile(const TString& programFileName)
{
    setProgramFileName(programFileName);
    init();
}

// ---------------------------------------------------------------------------
// Pre-tests: each answered from the stored arguments once, then kept (the
// parser's own options change the answers later).

bool TCXMaster::isCloseRequested()
{
    // The list is searched once, and storing new arguments does not reset the answer; a "close"
    // that comes later gets in through parseCommandLine.
    if (closeRequested == 0) {
        closeRequested = 2;
        if (hasOption(arguments, "close")) {
            closeRequested = 1;
            if (getState() < kStateSettingsLoaded)
                closeBlocksSaving = true;
        }
    }
    return closeRequested == 1;
}

bool TCXMaster::isSilentRequested()
{
    if (silentMode == 0)
        silentMode = hasOption(arguments, "silent") ? 1 : 2;
    return silentMode == 1;
}

bool TCXMaster::hasVirtualPortOption()
{
    if (virtualPortOption == 0) {
        virtualPortOption = 2;
        for (int i = 0; i < arguments.count(); ++i) {
            const TString& argument = arguments.at(i);
            const char first = argument.charAt(0);
            if ((first == '-' || first == '/') && argument.matchesAt("zmidi", 2, /*ignoreCase*/ true)) {
                virtualPortOption = 1;
                break;
            }
        }
    }
    return virtualPortOption == 1;
}

// ---------------------------------------------------------------------------
// Processing

void TCXMaster::processArguments()
{
    advanceTo(kStateArgumentsProcessed);
    if (!arguments.isEmpty()) {
        // The parser deletes entries as it goes; the copy keeps the stored arguments whole for the
        // pre-tests.
        TStringList left(arguments);
        parseCommandLine(left);
        for (int i = 0; i < left.count(); ++i)
            log(TString::format(MasterTexts::unknownParameter().c_str(), left.at(i)), kLogError);
    }
    raiseStateTo(kStateArgumentsProcessed);
}

int TCXMaster::parseCommandLine(TStringList& list)
{
    // Pass 1: the log flags, so that everything later is logged as asked.
    for (int i = 0; i < list.count();) {
        // After a removal the next entry slides into position i, so i moves on only past arguments
        // this pass does not know. Flags act in order: "-silent -nosilent" ends with silentMode 2,
        // while "-silent -verbose" turns verbose on but leaves silentMode at 1.
        const TString argument = list.at(i);
        if (isOption(argument, "silent")) {
            const bool wasVerbose = verbose != 0;
            verbose = 0;
            silentMode = 1;
            if (wasVerbose)
                log(MasterTexts::silentMode(), kLogInformation);
            configureLogging();
        } else if (isOption(argument, "nosilent") || isOption(argument, "verbose")) {
            const bool wasVerbose = verbose != 0;
            verbose = 1;
            if (isOption(argument, "nosilent"))
                silentMode = 2;
            if (!wasVerbose)
                log(MasterTexts::verboseMode(), kLogInformation);
            configureLogging();
        } else if (isOption(argument, "timedebug")) {
            timeDebug = 1;
        } else if (isOption(argument, "debug")) {
            const bool wasDebug = debug != 0;
            debug = 1;
            if (!wasDebug)
                log(MasterTexts::debugMode(), kLogInformation);
            configureLogging();
        } else if (isOption(argument, "nodebug")) {
            const bool wasDebug = debug != 0;
            debug = 0;
            if (wasDebug)
                log(MasterTexts::noDebugMode(), kLogInformation);
            configureLogging();
        } else {
            ++i;
            continue;
        }
        list.removeAt(i);
    }
    // Without a flag the mode is settled as not silent, so isSilentRequested no longer searches
    // the stored list.
    if (silentMode == 0)
        silentMode = 2;

    // The listeners take their own options.
    notifyListeners([&list](CXMasterListener& l) { l.handleArguments(list); });

    // Pass 2: the options that act.
    int result = 0;
    // Begins again at 0 on what the listeners left. Each branch that takes an option removes at
    // least that entry, so the loop ends even though i stays put.
    for (int i = 0; i < list.count();) {
        // A copy, because the helpers remove the entry from the list and still need the option's
        // text afterwards for their messages.
        const TString argument = list.at(i);
        const bool isProjectOption = isAnyOption(argument, "project", "addproject");
        if (isOption(argument, "close")) {
            list.removeAt(i);
            if (debug != 0)
                log(MasterTexts::willCloseImmediately(), kLogInformation);
            // Written straight over the kept answer, since isCloseRequested may already have
            // settled on 2 from earlier arguments.
            closeRequested = 1;
            if (getState() < kStateSettingsLoaded)
                closeBlocksSaving = true;
        } else if (isOption(argument, "settings")) {
            takeSettingsOption(i, list, argument);
        } else if (isProjectOption) {
            takeProjectOption(i, list, argument, /*bare*/ false);
        } else if (i == list.count() - 1 && fileExists(argument)) {
            // Reached when the last remaining argument names an existing file. With "-settings
            // a.ini song" the first two entries go first, song moves to index 0 of a list of one,
            // and 0 == 1 - 1 makes it the project.
            takeProjectOption(i, list, argument, /*bare*/ true);
        } else if (isOption(argument, "midiin")) {
            takeMidiPortOption(i, list, argument, /*input*/ true);
        } else if (isOption(argument, "midiout")) {
            takeMidiPortOption(i, list, argument, /*input*/ false);
        } else if (isOption(argument, "zmidi")) {
            takeVirtualPortOption(i, list, argument, /*atLeast*/ false);
        } else if (isOption(argument, "zmidiAtLeast")) {
            takeVirtualPortOption(i, list, argument, /*atLeast*/ true);
        } else if (isOption(argument, "install")) {
            list.removeAt(i);
            log(MasterTexts::ignoringInstall(), kLogInformation);
            result = 1;
        } else if (isOption(argument, "autostart")) {
            list.removeAt(i);
            installAutostart();
            log(MasterTexts::installingAutostart(), kLogInformation);
            result = 1;
        } else if (isAnyOption(argument, "uninstall", "noautostart")) {
            list.removeAt(i);
            uninstallAutostart();
            result = 1;
        } else {
            ++i;
        }
    }
    argumentsParsed = 1;
    return result;
}

// Removing the option moves its value to the same index, so both removals use one index. If the
// option was the last entry, index equals the new count: the missing value is logged and value
// stays unchanged.
bool TCXMaster::takeOptionValue(int index, TStringList& list, const TString& option, const TString& missingText,
                                TString& value)
{
    list.removeAt(index);
    if (index >= list.count()) {
        log(TString::format(missingText.c_str(), option), kLogError);
        return false;
    }
    value = list.at(index);
    list.removeAt(index);
    return true;
}

void TCXMaster::takeSettingsOption(int index, TStringList& list, const TString& option)
{
    TString file;
    if (!takeOptionValue(index, list, option, MasterTexts::needsFileName(), file))
        return;
    settingsFile = file;
    if (commandLineFiles)
        commandLineFiles->settingsFile = file;
    // Below this state the settings step is still to come, so the name is just recorded; from it
    // on, the file is loaded at once.
    if (getState() >= kStateSettingsLoaded) {
        try {
            loadSettings();
        } catch (const Exception& e) {
            log(TString::format(MasterTexts::loadingSettingsFailed().c_str(), file, e.getMessage()), kLogError);
        }
    }
}

void TCXMaster::takeProjectOption(int index, TStringList& list, const TString& option, bool bare)
{
    TString file;
    // A bare file is a single entry with no option word. Since option then holds the path itself,
    // the test for "addproject" below fails and the file replaces the loaded project.
    if (bare) {
        // The file is its own value.
        file = list.at(index);
        list.removeAt(index);
    } else if (!takeOptionValue(index, list, option, MasterTexts::needsFileName(), file)) {
        return;
    }
    setProjectFile(file);
    if (commandLineFiles)
        commandLineFiles->projectFile = file;
    if (getState() < kStateProjectLoaded)
        return; // loaded at activation
    // A running instance: the file replaces (or joins) the loaded project now.
    const bool add = isOption(option, "addproject");
    if (!loadProject(add, /*offerDocumentation*/ false, /*restart*/ true)) {
        const TString project = getProjectFile();
        showError(TString::format(MasterTexts::loadingProjectFailed().c_str(), project,
                                  MasterTexts::errorLoadingProjectFile() + project));
    }
}

void TCXMaster::takeMidiPortOption(int index, TStringList& list, const TString& option, bool input)
{
    TString device;
    if (!takeOptionValue(index, list, option, MasterTexts::needsMidiDevice(), device))
        return;

    static const uint32_t systemPortTag = MidiDeviceFactory::makeTypeTag("MIDI");
    MidiManager* manager = MidiManager::getInstance();
    // A negative index means not found. An unknown name then gets an entry of its own, so a device
    // that is away can still be marked; if that fails too, no port is opened.
    int found = manager->findDeviceByName(device, input);
    if (found < 0)
        found = manager->findOrAddDevice(device, input, systemPortTag, /*create*/ true);
    if (found < 0)
        return;
    // Before activation, or while the device is away, the manager only marks
    // the entry; it opens at activation or when the device is plugged in.
    if (input)
        manager->openInput(found);
    else
        manager->openOutput(found);
}

void TCXMaster::takeVirtualPortOption(int index, TStringList& list, const TString& option, bool atLeast)
{
    int wanted = 0;
    if (!parseNumberArgument(index, list, option, wanted)) {
        // An entry that is not a number is dropped with its option, so it is not reported again as
        // unknown; the test covers an option that ended the list.
        if (index < list.count())
            list.removeAt(index);
        return;
    }
    // parseNumberArgument leaves the number in the list; it must go before the returns below, or
    // the parser would take it up as the next argument.
    list.removeAt(index);
    if (wanted < 0 || wanted > kMostVirtualPorts) {
        log(TString::format(MasterTexts::virtualPortsOutOfRange().c_str(), wanted), kLogError);
        return;
    }
    if (wanted == 0) {
        if (!atLeast) {
            log("Removing all ZMIDI ports.", kLogInformation);
            setupVirtualPorts(TString(), 0, /*ask*/ false, /*numbered*/ true);
        }
        return;
    }
    log(TString::format(atLeast ? "Making sure to have at least %d virtual MIDI ports."
                                : "Making sure to have exactly %d virtual MIDI ports.",
                        wanted),
        kLogInformation);
    ZMIDIFactory* factory = ZMIDIFactory::getInstance();
    const int have = factory->findOwnPorts(nullptr, factory->getApplicationName(), TString());
    // With 3 wanted and 4 present, "at least" does nothing and "exactly" calls the setup; with 2
    // present both call it. Silent mode suppresses the question.
    if (atLeast ? have < wanted : have != wanted)
        setupVirtualPorts(kVirtualPortName, wanted, /*ask*/ silentMode != 1, /*numbered*/ false);
}

// Takes out the option but leaves the entry after it, number or not, for the caller to remove,
// unlike takeOptionValue. On failure number keeps its old value.
bool TCXMaster::parseNumberArgument(int index, TStringList& list, const TString& option, int& number)
{
    list.removeAt(index);
    int value = 0;
    if (index < list.count() && list.at(index).toInt(value)) {
        number = value;
        return true;
    }
    log(TString::format(MasterTexts::needsNumber().c_str(), option), kLogError);
    return false;
}

} // namespace Tr
