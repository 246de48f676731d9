// The master's life: the process-wide instance, its listeners, construction,
// the start-up states (init, start, activate) and shutdown.

#include "app/core/TCXMaster.h"

#include "app/core/CXMasterListener.h"
#include "app/core/TOnShowMessage.h"
#include "engine/ActionTypeRegistry.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"
#include "foundation/TLogger.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortLayers.h"
#include "midi/VirtualPortSetup.h"
#include "midi/ZMIDIFactory.h"

#include <new>

namespace Tr {

namespace {

// Process-wide state of the master; touched on the message thread only.
TCXMaster* instance = nullptr;
bool destroyed = false;
ZList<CXMasterListener*>* listeners = nullptr;
TString* programFile = nullptr;
MasterCreator creator = nullptr;

const char* const kApplicationName = "Mivano";
const char* const kVirtualPortName = "VNX.7 Mivano";

} // namespace

// ---------------------------------------------------------------------------
// The process-wide master

void setMasterCreator(MasterCreator masterCreator)
{
    creator = masterCreator;
}

TCXMaster* createMasterInstance()
{
    if (creator == nullptr)
        return nullptr;
    try {
        return creator();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

TCXMaster* TCXMaster::getInstance()
{
    if (instance == nullptr)
        instance = createMasterInstance();
    return instance;
}

bool TCXMaster::isAlive()
{
    return instance != nullptr && !destroyed;
}

void TCXMaster::destroyInstance()
{
    if (instance == nullptr)
        return;
    instance->shutdown();
    delete instance;
    instance = nullptr;
    destroyed = true;
}

void TCXMaster::addListener(CXMasterListener* listener)
{
    if (listeners == nullptr && !destroyed)
        listeners = new ZList<CXMasterListener*>();
    if (listener != nullptr && listeners != nullptr)
        listeners->addIfAbsent(listener);
}

void TCXMaster::removeListener(CXMasterListener* listener)
{
    if (listeners == nullptr)
        return;
    const int index = listeners->indexOf(listener);
    if (index >= 0)
        listeners->removeAt(index);
}

int TCXMaster::listenerCount()
{
    return listeners == nullptr ? 0 : listeners->count;
}

CXMasterListener* TCXMaster::listenerAt(int index)
{
    if (listeners == nullptr || index < 0 || index >= listeners->count)
        return nullptr;
    return listeners->items[index];
}

void TCXMaster::setProgramFileName(const TString& path)
{
    if (path.isEmpty())
        return;
    if (programFile == nullptr)
        programFile = new TString();
    *programFile = path;
}

TString TCXMaster::getProgramFileName()
{
    return programFile == nullptr ? TString() : *programFile;
}

// ---------------------------------------------------------------------------
// Construction and destruction

TCXMaster::TCXMaster()
{
    // What static initialization registers on the original platform: the
    // action types, then the two MIDI port layers (virtual ports first).
    registerBuiltInActionTypes();
    registerMidiPortLayers();

    ZMIDIFactory::getInstance()->setApplicationName(kApplicationName);
    try {
        engine.store(new TTransEngine());
    } catch (const std::bad_alloc&) {
        // The master works on without an engine: no logging, no projects.
    }
}

TCXMaster::~TCXMaster()
{
    shutdown();
    if (getGlobalErrorCallback() == static_cast<ErrorMessageCallback*>(this))
        setGlobalErrorCallback(nullptr);
    // Ends the log thread before this object's memory goes, so no line is
    // delivered to a deleted master.
    engineLog.reset();
    logger.reset();
    delete programFile;
    programFile = nullptr;
    destroyed = true;
    if (instance == this)
        instance = nullptr;
    delete listeners;
    listeners = nullptr;
    // The master was registered first; the MIDI layer's singletons follow in
    // the order they were made.
    AutoDelete::unregister(this);
    AutoDelete::deleteAll();
}

CommandLineFiles* TCXMaster::createCommandLineFiles()
{
    return new CommandLineFiles();
}

TPresetHandler* TCXMaster::getPresetHandler() const
{
    TTransEngine* current = engine.load();
    return current == nullptr ? nullptr : &current->getPresetHandler();
}

// ---------------------------------------------------------------------------
// States

void TCXMaster::raiseStateTo(int value)
{
    if (state.load() < value)
        state.store(value);
}

void TCXMaster::advanceTo(int targetState)
{
    if (targetState < kStateSettingsSaved) {
        if (getState() < kStateInitialised)
            init();
        if (targetState > kStateStarted && getState() < kStateStarted)
            start();
        if (targetState > kStateArgumentsProcessed && getState() < kStateArgumentsProcessed)
            processArguments();
        if (targetState > kStateSettingsLoaded && getState() < kStateSettingsLoaded)
            loadSettings();
        if (targetState > kStateActive && getState() < kStateActive)
            activate(true);
        return;
    }
    if (targetState > kStateSettingsSaved) {
        const int now = getState();
        if (now >= kStateSettingsLoaded && now <= kStateProjectLoaded)
            saveSettings();
    }
}

void TCXMaster::init()
{
    if (getState() > kStateCreated)
        return;
    setState(kStateInitialised);
    if (programFile == nullptr) {
        showError("Error: TCXMaster must be initialized with program filename!");
        return;
    }
    setUpPaths();
    setGlobalErrorCallback(this);
    commandLineFiles.reset(createCommandLineFiles());
}

bool TCXMaster::start()
{
    if (getState() >= kStateStarted)
        return true;
    log("Process started", kLogInformation);
    if (getState() < kStateInitialised)
        init();
    configureLogging();
    if (TPresetHandler* handler = getPresetHandler())
        handler->addListener(this);
    if (!hasVirtualPortOption())
        setupVirtualPorts(kVirtualPortName, 1, /*ask*/ !isSilentRequested(), /*numbered*/ false);
    setState(kStateStarted);
    notifyListeners([](CXMasterListener& l) { l.masterStarted(); });
    return true;
}

void TCXMaster::activate()
{
    activate(true);
}

void TCXMaster::activate(bool enableMidi)
{
    if (isCloseRequested() || getState() >= kStateActive)
        return;
    advanceTo(kStateActive);
    notifyListeners([](CXMasterListener& l) { l.activating(); });
    if (enableMidi) {
        MidiManager* manager = MidiManager::getInstance();
        if (manager->isDisabled()) {
            // From here on input reaches the engine and output is sent.
            manager->setDisabled(false);
            manager->rescanDevices(/*force*/ false, /*notify*/ true);
        }
    }
    setState(kStateActive);
    notifyListeners([](CXMasterListener& l) { l.activated(); });
}

void TCXMaster::shutdown()
{
    if (getState() >= kStateShutDown)
        return;
    advanceTo(kStateShutDown);
    if (hasTimerManager())
        getTimerManager()->killAll();
    // No rescan can start after this.
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->deleteChangeNotifier();
    notifyListeners([](CXMasterListener& l) { l.shuttingDown(); });
    MidiManager::closeAllDevices();
    // Deleting the engine closes the project after the preset handler has
    // forgotten its listeners, so no projectClosed reaches anyone here.
    TTransEngine* ending = engine.exchange(nullptr);
    if (ending != nullptr) {
        // The lines the engine writes while it is taken apart (its presets
        // being deactivated) would reach the log after "ended.".
        ending->getParams().logListener.store(nullptr);
    }
    delete ending;
    // No line of the log thread may reach the master once its destruction
    // can begin; a line being delivered now arrives before this returns.
    if (logger)
        logger->setTarget(nullptr);
    commandLineFiles.reset();
    setState(kStateShutDown);
    notifyListeners([](CXMasterListener& l) { l.shutDown(); });
    if (ending != nullptr)
        log("ended.", kLogInformation);
}

void TCXMaster::projectClosed(TPresetHandler* /*handler*/)
{
    setState(kStateActive);
    openAliasPorts(/*notify*/ false);
    notifyListeners([](CXMasterListener& l) { l.projectClosed(); });
}

// ---------------------------------------------------------------------------
// Project file

TString TCXMaster::getProjectFile() const
{
    std::lock_guard<std::mutex> guard(projectFileMutex);
    return projectFile;
}

void TCXMaster::setProjectFile(const TString& path)
{
    std::lock_guard<std::mutex> guard(projectFileMutex);
    projectFile = path;
}

} // namespace Tr
