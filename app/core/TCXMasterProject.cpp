// The master's project: loading and restarting it, the aliases and ports it
// uses, and the documentation beside the project file.

#include "app/core/TCXMaster.h"

#include "app/core/CXMasterListener.h"
#include "app/core/MasterTexts.h"
#include "app/core/TOnShowMessage.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransEngine.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"
#include "foundation/Exception.h"
#include "foundation/FilePaths.h"
#include "foundation/FileUtils.h"
#include "foundation/ZRWLock.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRoute.h"
#include "midi/TMidiRouter.h"
#include "platform/desktop/ShellLauncher.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Tr {

namespace {

// The order matters: showProjectDocs goes through the list from the front, so a project with both
// a .txt and a .pdf beside it has the .txt offered first. An extension added here takes part in
// hasProjectDocs and showProjectDocs without further changes.
const char* const kDocumentationExtensions[] = {".txt", ".pdf", ".html", ".htm", ".rtf", ".ppt", ".doc", ".url"};

// Aliases of input kinds are looked up among the inputs, all others among
// the outputs.
bool isInputKind(int32_t kind)
{
    return kind == TMidiAlias::MidiIn || kind == TMidiAlias::SerialPort;
}

// Adds the aliases of one translator side to the list. A missing action, or one that is not a MIDI
// action, adds nothing, so callers can pass getIncoming() and getOutgoing() unchecked.
void addMidiActionAliases(TTransAction* action, TMidiAliasList& list)
{
    if (action == nullptr || action->getType() != kEventMidi)
        return;
    if (auto* midi = dynamic_cast<TTransMidiAction*>(action))
        midi->addAliasesTo(list);
}

// One port of the MIDI manager: (index, input).
using PortRef = std::pair<int, bool>;

bool contains(const std::vector<PortRef>& ports, const PortRef& port)
{
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Inputs and outputs are numbered separately, so input 2 and output 2 are different ports and the
// flag has to travel with the index. The scans in openPresetPorts test the result for null before
// they use it.
MidiManagerDev* entryOf(MidiManager* manager, const PortRef& port)
{
    return port.second ? static_cast<MidiManagerDev*>(manager->getInput(port.first))
                       : static_cast<MidiManagerDev*>(manager->getOutput(port.first));
}

} // namespace

// ---------------------------------------------------------------------------
// Loading and restarting

bool TCXMaster::hasProject()
{
    TPresetHandler* handler = getPresetHandler();
    return handler != nullptr && handler->hasProjectContent();
}

// Reads the project file into the engine and returns true only if reading, the notifications and
// the requested restart all ran without an exception. With add set, the flag is handed on to the
// preset handler. An empty path fails silently, while a path to a missing file shows an error; in
// both cases the listeners hear nothing.
bool TCXMaster::loadProject(bool add, bool offerDocumentation, bool restart)
{
    advanceTo(kStateProjectLoaded);
    // After shutdown there is no engine to read into.
    TTransEngine* current = getEngine();
    if (current == nullptr)
        return false;
    // A project named on the command line replaces the current path once. It is cleared after use,
    // so a later load takes whatever getProjectFile() then returns.
    if (commandLineFiles && !commandLineFiles->projectFile.isEmpty()) {
        setProjectFile(commandLineFiles->projectFile);
        commandLineFiles->projectFile.clear();
    }
    const TString path = getProjectFile();
    if (path.isEmpty())
        return false;
    if (!fileExists(path)) {
        showError(TString::format(MasterTexts::projectMissing().c_str(), path));
        return false;
    }

    // Sent only after the early returns above, because from here on a matching projectLoaded is
    // owed to the listeners, even if reading fails.
    notifyListeners([&path](CXMasterListener& l) { l.projectLoading(path); });
    current->resetVariablesAndQueue();
    bool loaded = false;
    bool loadedSent = false;
    try {
        current->getPresetHandler().loadProjectFile(path, this, add);
        log(MasterTexts::projectLoaded(), kLogInformation);
        // Must come before the restart below, since restartLoadedProject refuses to run in any
        // other state.
        setState(kStateProjectLoaded);
        openAliasPorts(/*notify*/ true);
        // Set before the call, not after it: if an exception leaves the notification or the
        // restart, the code after the catch blocks must not send projectLoaded a second time. If
        // openAliasPorts throws, the flag is still false and the notification is made up for
        // there.
        loadedSent = true;
        notifyListeners([&path](CXMasterListener& l) { l.projectLoaded(path); });
        // The result is not looked at: a restart refused because closing was requested still
        // counts as a successful load.
        if (restart)
            restartLoadedProject(offerDocumentation);
        loaded = true;
    } catch (const EUserAborted&) {
        // The user cancelled: nothing to show.
    } catch (const Exception& e) {
        showError(e.getMessage());
    }
    // Every projectLoading is followed by exactly one projectLoaded.
    if (!loadedSent)
        notifyListeners([&path](CXMasterListener& l) { l.projectLoaded(path); });
    return loaded;
}

bool TCXMaster::restartProject()
{
    return restartLoadedProject(/*offerDocumentation*/ false);
}

// Restarts the project through the preset handler, then tells the listeners, and only then offers
// the documentation, so questions to the user come after the restart. Returns false without
// telling anyone when closing was requested, no project is loaded or there is no preset handler.
bool TCXMaster::restartLoadedProject(bool offerDocumentation)
{
    if (isCloseRequested() || getState() != kStateProjectLoaded)
        return false;
    TPresetHandler* handler = getPresetHandler();
    if (handler == nullptr)
        return false;
    handler->restartProject();
    const TString path = getProjectFile();
    notifyListeners([&path](CXMasterListener& l) { l.projectRestarted(path); });
    if (offerDocumentation)
        showProjectDocs(confirmProjectDocs != 0);
    return true;
}

// ---------------------------------------------------------------------------
// Aliases in use

void TCXMaster::collectUsedAliases(TMidiAliasList& list)
{
    // The list is emptied before anything else, so it comes back empty, not stale, when there is
    // no preset handler. Callers with aliases of their own must add them afterwards.
    list.removeAll();
    TPresetHandler* handler = getPresetHandler();
    if (handler == nullptr)
        return;
    {
        // Held over the whole walk, so that presets, translators and their actions cannot be
        // changed by a holder of the write side meanwhile. The block ends before the routes are
        // locked, so this function does not hold both locks together.
        ZRWLockGuard guard(handler->getTranslationLock(), /*writeSide*/ false);
        list.addAllUnique(handler->getDefaultInPortsLocked());
        list.addAllUnique(handler->getDefaultOutPortsLocked());
        for (int p = 0; p < handler->getPresetCount(); ++p) {
            TTransList* preset = handler->getPreset(p);
            list.addAllUnique(preset->defaultInPorts);
            list.addAllUnique(preset->defaultOutPorts);
            for (int t = 0; t < preset->getTranslatorCount(); ++t) {
                TTransMsg* translator = preset->getTranslator(t);
                addMidiActionAliases(translator->getIncoming(), list);
                addMidiActionAliases(translator->getOutgoing(), list);
            }
        }
    }
    // Asking first avoids going through getInstance() when no router exists; without a router
    // there are no routes to add.
    if (!TMidiRouter::hasInstance())
        return;
    TMidiRoutes& routes = TMidiRouter::getInstance()->getRoutes();
    ZLockGuard guard(routes.getLock());
    for (int i = 0; i < routes.count(); ++i) {
        const TMidiRoute* route = routes.at(i);
        list.addUnique(route->getSource());
        list.addUnique(route->getTarget());
    }
}

// Combines the aliases the project and the routes use with those added through addAlias. The order
// is fixed: collectUsedAliases clears the list, and it takes and releases its own locks before the
// master's lock is taken here.
void TCXMaster::collectAliasesInUse(TMidiAliasList& list)
{
    collectUsedAliases(list);
    ZLockGuard guard(lock);
    list.addAllUnique(extraAliases);
}

void TCXMaster::addAliasByName(const TString& aliasName, bool input)
{
    addAlias(TMidiAliasManager::getInstance()->getAlias(
        aliasName, input ? TMidiAlias::MidiIn : TMidiAlias::MidiOut, /*create*/ true));
}

void TCXMaster::removeAliasByName(const TString& aliasName, bool input)
{
    // Nothing is created for an unknown name, unlike in addAliasByName, since removing should not
    // bring a new alias into being.
    removeAlias(TMidiAliasManager::getInstance()->getAlias(
        aliasName, input ? TMidiAlias::MidiIn : TMidiAlias::MidiOut, /*create*/ false));
}

void TCXMaster::addAlias(TMidiAlias* alias)
{
    ZLockGuard guard(lock);
    extraAliases.addUnique(alias);
}

void TCXMaster::removeAlias(TMidiAlias* alias)
{
    ZLockGuard guard(lock);
    const int index = extraAliases.indexOf(alias);
    if (index >= 0)
        extraAliases.removeAt(index);
}

// ---------------------------------------------------------------------------
// Ports

void TCXMaster::openAliasPorts(bool notify)
{
    TMidiAliasList aliases;
    collectAliasesInUse(aliases);
    TMidiAliasList missing;
    MidiManager* manager = MidiManager::getInstance();
    for (int i = 0; i < aliases.count; ++i) {
        TMidiAlias* alias = aliases.at(i);
        // An alias that already has a device keeps it; only unassigned ones are matched by name
        // below.
        if (!alias->getDeviceName().isEmpty())
            continue;
        const TString name = alias->getName();
        const bool input = isInputKind(alias->getKind());
        // The alias's own name serves as the device name to look for. An unassigned input alias
        // "Pads" is given the input device found under "Pads", and the alias then stores the name
        // reported by that device's entry.
        const int found = manager->findDeviceByName(name, input);
        if (found >= 0) {
            MidiManagerDev* entry = entryOf(manager, {found, input});
            TMidiAliasManager::getInstance()->updateAlias(name, alias->getKind(), name, entry->getName());
        } else if (notify) {
            missing.add(alias);
        }
    }
    // Sent even when the list is empty, so listeners can also learn that no alias is without a
    // device any more.
    if (notify)
        notifyListeners([&missing](CXMasterListener& l) { l.aliasPortsOpened(missing); });
}

// Brings the open ports in line with the aliases in use: opens the used ones that are closed and
// closes the open ones nobody uses. Returns false if there was nothing to do or the user declined.
// True means the changes were attempted; a port that fails to open is logged and does not change
// the result.
bool TCXMaster::openPresetPorts(bool ask)
{
    // Collected before the master's lock: collecting takes the read side of
    // the translation lock, and a project load holding the write side may be
    // waiting for this lock.
    TMidiAliasList aliases;
    collectAliasesInUse(aliases);

    ZLockGuard guard(lock);
    static const uint32_t systemPortTag = MidiDeviceFactory::makeTypeTag("MIDI");
    MidiManager* manager = MidiManager::getInstance();
    std::vector<PortRef> used;
    std::vector<PortRef> toOpen;
    for (int i = 0; i < aliases.count; ++i) {
        const TMidiAlias* alias = aliases.at(i);
        const TString device = alias->getDeviceName();
        if (device.isEmpty())
            continue;
        const bool input = isInputKind(alias->getKind());
        int index = manager->findDeviceByName(device, input);
        if (index < 0) {
            // A placeholder, so the port opens when the device is plugged in.
            index = manager->findOrAddDevice(device, input, systemPortTag, /*create*/ true);
        }
        if (index < 0)
            continue;
        // The direction is part of the key, so a device used for both input and output counts as
        // two ports.
        const PortRef port{index, input};
        // Several aliases of one device: the device is looked at once.
        if (contains(used, port))
            continue;
        used.push_back(port);
        MidiManagerDev* entry = entryOf(manager, port);
        // A port that already wants to be open is waiting for its device, so it is not opened
        // again and does not trigger the question below.
        if (entry != nullptr && !entry->isOpen() && !entry->getWantOpen())
            toOpen.push_back(port);
    }

    // Runs after the used list is complete; a port checked earlier could be marked for closing
    // although a later alias needs it.
    std::vector<PortRef> toClose;
    for (const bool input : {false, true}) {
        const int count = input ? manager->getDeviceCount(true) : manager->getDeviceCount(false);
        for (int index = 0; index < count; ++index) {
            const PortRef port{index, input};
            MidiManagerDev* entry = entryOf(manager, port);
            if (entry != nullptr && entry->isOpen() && !contains(used, port) && !contains(toClose, port))
                toClose.push_back(port);
        }
    }

    // Checked before the question, so the user is not asked when the ports already match.
    if (toOpen.empty() && toClose.empty())
        return false;
    if (ask && !confirm("Do you want to open the MIDI ports used in this preset now?"))
        return false;

    // Opening is attempted port by port, and a failure does not keep the remaining ports from
    // being opened.
    for (const PortRef& port : toOpen) {
        if (port.second)
            manager->openInput(port.first);
        else
            manager->openOutput(port.first);
        MidiManagerDev* entry = entryOf(manager, port);
        // Two outcomes need a message. A port that wants to be open but has no device present is
        // waiting for it to be plugged in; a port that neither wants to be open nor is open has
        // failed, and its last error says why.
        if (entry->getWantOpen()) {
            if (!entry->isPresent())
                log(TString::format("Error: MIDI device '%s' does not exist\n"
                                    "Please plug it in or assign a new device to this alias.",
                                    entry->getName()),
                    kLogError);
        } else if (!entry->isOpen()) {
            log(TString::format("Error: MIDI device '%s' cannot be used:\n%s", entry->getName(),
                                entry->getLastError()),
                kLogError);
        }
    }
    for (const PortRef& port : toClose) {
        if (port.second)
            manager->closeInput(port.first, /*force*/ false);
        else
            manager->closeOutput(port.first, /*force*/ false);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Documentation

void TCXMaster::findProjectDocs(TStringList& extensions)
{
    for (const char* extension : kDocumentationExtensions)
        extensions.add(extension);
}

// Tells whether at least one documentation file lies beside the loaded project, stopping at the
// first hit. For "show.zcxp" it tries "show.txt", then "show.pdf", and so on through the list.
bool TCXMaster::hasProjectDocs()
{
    if (getState() != kStateProjectLoaded)
        return false;
    const TString project = getProjectFile();
    if (project.isEmpty())
        return false;
    TStringList extensions;
    findProjectDocs(extensions);
    for (int i = 0; i < extensions.count(); ++i) {
        if (fileExists(changeFileExtension(project, extensions.at(i))))
            return true;
    }
    return false;
}

// Opens every documentation file found beside the project, not just the first. With confirmEach
// set, each file gets its own question.
void TCXMaster::showProjectDocs(bool confirmEach)
{
    const TString project = getProjectFile();
    // Without a project there is nothing beside it.
    if (project.isEmpty())
        return;
    TStringList extensions;
    findProjectDocs(extensions);
    for (int i = 0; i < extensions.count(); ++i) {
        const TString& extension = extensions.at(i);
        const TString file = changeFileExtension(project, extension);
        if (!fileExists(file))
            continue;
        const TString question = extension == ".url"
                                     ? MasterTexts::webPageQuestion()
                                     : TString::format(MasterTexts::documentationQuestion().c_str(), extension);
        // Declining skips this file only; the following ones are still offered.
        if (confirmEach && !confirm(question))
            continue;
        // An empty text means the document was opened. Otherwise the reason is logged and the loop
        // goes on to the next file.
        const std::string problem = Platform::shellOpenProblem(Platform::shellOpenDocument(file.c_str()));
        if (!problem.empty())
            log(TString::format(MasterTexts::documentationNotOpened().c_str(), file, TString(problem.c_str())), kLogError);
    }
}

} // namespace Tr
