/*
 * Loads, restarts and closes a project: its presets with their translators, default ports, routes
 * and descriptive texts. Changes to the preset list take the write side of translationLock, while
 * lookups and activation take the read side. A load closes the former project unless it adds to
 * it, reads the sections into new presets and tells listeners of the change at the end.
 * restartProject resets the variables, then announces the project as opened and its active presets
 * as activated. Listeners have a mutex of their own and are called from a copy of their list.
 */
#include "engine/TPresetHandler.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TLoadingTransListErrorHandler.h"
#include "engine/TPresetHandlerTimers.h"
#include "engine/TProjectRawListener.h"
#include "engine/TTransList.h"
#include "engine/TTransMsg.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "foundation/TIniFile.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRouter.h"

#include <exception>
#include <vector>

namespace Tr {

namespace {

const char* const kProjectSection = "Project";

const char* const kNotCompatibleText =
    "This project file not compatible with this version of Cantoflux. \nPlease try to get an updated project file.";

const char* const kLaterVersionText =
    "This project file was created with a later version of Cantoflux.\n"
    "    The file will be loaded, but newer features will be ignored.\n"
    "    Also, you may see error messages for specific translators that are not supported.\n"
    "    Be careful when saving this project file, as some of the newer features will be lost when saving.\n";

// The newest layout this reader knows.
constexpr int32_t kNewestVersion = 2;

bool readFlag(const TIniFile& file, const TString& section, const TString& key, bool defaultValue)
{
    return file.readBool(section, key, defaultValue);
}

// The number follows the key directly: "Preset." and 3 give "Preset.3".
TString keyWithIndex(const char* key, int index)
{
    TString text(key);
    text.append(TString::fromInt(index));
    return text;
}

// Fills a port list from an alias chunk; an empty text leaves the list alone.
void readPorts(TMidiAliasList& list, const TString& text, int32_t kind)
{
    if (text.isEmpty())
        return;
    TMidiAliasManager::getInstance()->loadProjectAliases(list, text, kind);
}

} // namespace

TPresetHandler::TPresetHandler(TGlobalTranslateParams* translateParams, TProjectRawListener* firstListener)
    : params(translateParams)
{
    if (firstListener != nullptr)
        listeners.add(firstListener);
    TMidiRouter::getInstance()->addListener(this);
    // Remembers the registration, so that detach gives it up only once even when it runs again
    // from the destructor.
    routerListening.store(true);
}

TPresetHandler::~TPresetHandler()
{
    // Must come before detach, which empties the listener list; after that nobody could be told.
    sendHandlerDestroyed();
    detach();
}

void TPresetHandler::detach()
{
    {
        // The listeners go before closeProject runs, so the closing done here is not announced to
        // them.
        std::lock_guard<std::mutex> guard(listenersMutex);
        listeners.clear();
    }
    if (routerListening.exchange(false) && TMidiRouter::hasInstance())
        TMidiRouter::getInstance()->removeListener(this);
    closeProject();
}

void TPresetHandler::addListener(TProjectRawListener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::mutex> guard(listenersMutex);
    listeners.addIfAbsent(listener);
}

// ---------------------------------------------------------------------------
// Reading

int TPresetHandler::loadProjectFile(const TString& path, ErrorMessageCallback* errors, bool add)
{
    TIniFile file(path);
    // An unreadable file throws before readProject is reached, so the open project stays as it is.
    if (!file.load()) {
        TString message("Error reading file: ");
        message.append(path);
        throw Exception(message);
    }
    return readProject(file, path, errors, add);
}

// Returns the number of all presets afterwards, including those already there when adding. An
// exception is passed on once the suspension is lifted, and presets inserted by then stay in the
// list.
int TPresetHandler::readProject(TIniFile& file, const TString& path, ErrorMessageCallback* errors, bool add)
{
    // Held until the end, so listeners get one project change and one list change instead of a
    // stream of messages for each preset. If the caller has a suspension of its own, even these
    // wait for it.
    suspendCount.fetch_add(1);
    // While this is set announcePresetActive sends no activation message; reporting the presets
    // that the load made active is left to restartProject.
    restarting.store(1);
    try {
        // Closing stops the timers; that happens before the write side is
        // taken so that no timer tick waiting to translate is waited for
        // while translations are held off.
        if (!add)
            closeProject();

        TPresetContentGuard guard(this);
        const int32_t fileVersion = file.readInt(kProjectSection, "Version", -1);
        // The default of -1 stands for a missing key. Unless presets are being added, the former
        // project is already closed at this point.
        if (fileVersion == -1)
            throw Exception(kNotCompatibleText);
        // A newer layout is reported but does not stop the load; the keys known here are read as
        // usual.
        if (fileVersion > kNewestVersion && errors != nullptr)
            errors->reportError(0, 0, kLaterVersionText);
        version.store(fileVersion);

        author = file.readString(kProjectSection, "Author", TString());
        authorContact = file.readString(kProjectSection, "AuthorContact", TString());
        comments = file.readString(kProjectSection, "Comments", TString()).unescape();
        authorWWW = file.readString(kProjectSection, "AuthorWWW", TString());
        authorCopyright = file.readString(kProjectSection, "AuthorCopyright", TString());
        readPorts(defaultInPorts, file.readString(kProjectSection, "DefaultInPorts", TString()), TMidiAlias::MidiIn);
        readPorts(defaultOutPorts, file.readString(kProjectSection, "DefaultOutPorts", TString()),
                  TMidiAlias::MidiOut);

        projectPath = path;
        sendProjectChanged();

        // The numbers must run without a gap: with Preset.0, Preset.1 and Preset.3 in the file,
        // only the first two are read.
        for (int n = 0;; ++n) {
            const TString section = keyWithIndex("Preset.", n);
            if (!file.sectionExists(section))
                break;
            TTransList* preset = insertNewPreset(presets.count);
            readPreset(preset, file, section, errors, fileVersion);
            file.eraseSection(section);
        }

        if (file.sectionExists("MIDI.routes"))
            TMidiRouter::getInstance()->loadRoutes(file);
    } catch (...) {
        // The guard went out of scope on the way here, so its write hold is given back before
        // listeners are called.
        resumeNotifications();
        restarting.store(0);
        throw;
    }
    resumeNotifications();
    restarting.store(0);

    ZRWLockGuard guard(translationLock, false);
    return presets.count;
}

void TPresetHandler::readPreset(TTransList* preset, TIniFile& file, const TString& section,
                                ErrorMessageCallback* errors, int32_t fileVersion)
{
    TLoadingTransListErrorHandler errorHandler(errors);
    {
        // This hold nests inside the one of readProject, and the depth count leaves rebuilding the
        // index to the outermost one.
        TPresetContentGuard guard(this);
        preset->clear();

        preset->name = file.readString(section, "Name", TString());
        preset->activeInFile = readFlag(file, section, "Active", false) ? 1 : 0;
        preset->presetSwitchIgnore = readFlag(file, section, "PresetSwitchIgnore", false) ? 1 : 0;
        // Up to version 2 the name alone can mark such a preset; in later files only the key
        // decides.
        if (fileVersion <= 2 && preset->presetSwitchIgnore == 0)
            preset->presetSwitchIgnore = (preset->name == "(always active)" || preset->name == "[always active]") ? 1 : 0;

        readPorts(preset->defaultInPorts, file.readString(section, "DefaultInPorts", TString()), TMidiAlias::MidiIn);
        readPorts(preset->defaultOutPorts, file.readString(section, "DefaultOutPorts", TString()),
                  TMidiAlias::MidiOut);

        errorHandler.setPresetName(preset->getName());

        for (int i = 0;; ++i) {
            const TString name = file.readString(section, keyWithIndex("Name", i), TString());
            const TString incoming = file.readString(section, keyWithIndex("Incoming", i), TString());
            const TString outgoing = file.readString(section, keyWithIndex("Outgoing", i), TString());
            const TString options = file.readString(section, keyWithIndex("Options", i), TString());
            // One non-empty text out of the four is enough for an entry to be read. The first
            // number with none of them ends the preset, even if higher numbers follow.
            if (name.isEmpty() && incoming.isEmpty() && outgoing.isEmpty() && options.isEmpty())
                break;

            TString label("# ");
            label.append(TString::fromInt(i));
            label.append(": ");
            label.append(name);
            errorHandler.setTranslatorLabel(label);

            bool legacyPassOn = false;
            bool legacyStop = true;
            // In files below version 1 a missing OutputOriginal reads as false and a missing Stop
            // as true.
            if (fileVersion < 1) {
                legacyPassOn = readFlag(file, section, keyWithIndex("OutputOriginal", i), false);
                legacyStop = readFlag(file, section, keyWithIndex("Stop", i), true);
            }

            auto* translator = new TTransMsg();
            try {
                translator->setOwner(preset);
                translator->resetOptions();
                translator->setName(name);
                translator->load(name, incoming, outgoing, options, &errorHandler);
                if (fileVersion < 1) {
                    // Files older than the options text keep these two switches
                    // in keys of their own, which decide.
                    translator->setPassOn(legacyPassOn);
                    translator->setStop(legacyStop);
                }
                preset->addTranslator(translator);
            } catch (const std::exception& e) {
                // A translator that fails to load is reported under its label and dropped, and the
                // loop goes on with the next number.
                errorHandler.reportError(0, 0, TString(e.what()));
                translator->setOwner(nullptr);
                delete translator;
            }
        }
    }
    // Starting from 0 makes the next call see a change exactly when the file wants the preset
    // active, so an inactive preset is not announced.
    preset->active.store(0);
    setPresetActive(preset->activeInFile != 0, preset);
}

// ---------------------------------------------------------------------------
// Closing and restarting

void TPresetHandler::killAllTimers()
{
    TPresetHandlerTimers* t = timers_.load();
    if (t != nullptr)
        t->killAllTimers();
}

// The caller must already hold translationLock, on either side, because the lists and texts are
// read here without taking it.
bool TPresetHandler::hasProjectContentLocked()
{
    if (presets.count > 0 || defaultInPorts.count > 0 || defaultOutPorts.count > 0)
        return true;
    if (!author.isEmpty() || !authorContact.isEmpty() || !comments.isEmpty() || !authorWWW.isEmpty()
        || !authorCopyright.isEmpty())
        return true;
    // Cleared routes stay in the router's list, invalidated: only working ones count.
    return TMidiRouter::hasInstance() && TMidiRouter::getInstance()->countValidRoutes() > 0;
}

bool TPresetHandler::hasProjectContent()
{
    ZRWLockGuard guard(translationLock, false);
    return hasProjectContentLocked();
}

// Works in stages: the presets leave the list, the timers stop, the presets are deactivated and
// deleted, and last the routes, ports and texts are cleared. Listeners hear of it only if there
// was content, so closing an empty project is silent.
void TPresetHandler::closeProject()
{
    bool had = false;
    ZList<TTransList*> removed;
    {
        TPresetContentGuard guard(this);
        had = hasProjectContentLocked();
        if (presets.count > 0) {
            // From here on the local list holds the only pointers this method has to the presets,
            // and the last loop below deletes them.
            removed = presets;
            presets.removeAll();
            noteContentChanged();
            projectPath.clear();
            sendProjectChanged();
        }
    }
    // Outside the guard, for the same reason that readProject closes before taking its own.
    killAllTimers();

    // Each preset's own deactivation is still translated; it is out of the
    // list already, so no preset sees it as its own.
    for (int i = 0; i < removed.count; ++i)
        setPresetActive(false, removed.items[i]);
    // Deleting a preset clears it under the write side: no translation and no
    // queued action can be using it then, and queued actions of its
    // translators find them let go and do not run.
    for (int i = 0; i < removed.count; ++i)
        delete removed.items[i];

    {
        ZRWLockGuard guard(translationLock, true);
        if (TMidiRouter::hasInstance())
            TMidiRouter::getInstance()->clearRoutes();
        if (TMidiAliasManager::hasInstance())
            TMidiAliasManager::getInstance()->clearUsedFlags();
        author.clear();
        authorContact.clear();
        comments.clear();
        authorWWW.clear();
        authorCopyright.clear();
        defaultInPorts.removeAll();
        defaultOutPorts.removeAll();
        // An empty project carries the same version as kNewestVersion.
        version.store(2);
    }

    if (had) {
        sendProjectChanged();
        sendPresetListChanged();
        // A suspension does not hold this message back, so it goes out even when readProject
        // replaces one project with another.
        sendProjectClosed();
    }
}

namespace {

// Gives back one hold that was taken before the guard was made.
class HeldSide {
public:
    HeldSide(ZRWLock& lock, bool write) : lock_(&lock), write_(write) {}
    ~HeldSide() { release(); }
    void release()
    {
        if (lock_ != nullptr)
            lock_->unlock(write_);
        // Clearing the pointer makes a second release, such as the one from the destructor, do
        // nothing.
        lock_ = nullptr;
    }
    HeldSide(const HeldSide&) = delete;
    HeldSide& operator=(const HeldSide&) = delete;

private:
    ZRWLock* lock_;
    bool write_;
};

} // namespace

// Puts every preset back into the state its file asks for. A preset already in that state is not
// announced as changed, but if active it still gets its activation message after projectOpened.
void TPresetHandler::restartProject()
{
    killAllTimers();
    if (params != nullptr)
        params->resetVariables();

    {
        // The states change under the write side; the read hold taken inside
        // it keeps the list unchanged while the changes are announced.
        translationLock.lock(true);
        HeldSide write(translationLock, true);
        // Taken before the write hold is given up, so no other writer gets in between storing the
        // states and announcing them. Once the write side is released, other readers can go on
        // during the announcements.
        translationLock.lock(false);
        HeldSide read(translationLock, false);

        std::vector<bool> changed(static_cast<size_t>(presets.count), false);
        restarting.store(1);
        for (int i = 0; i < presets.count; ++i)
            changed[static_cast<size_t>(i)] = storePresetActive(presets.items[i]->activeInFile != 0, presets.items[i]);
        restarting.store(0);
        write.release();

        for (int i = 0; i < presets.count && i < static_cast<int>(changed.size()); ++i)
            if (changed[static_cast<size_t>(i)])
                announcePresetActive(presets.items[i]->isActive(), presets.items[i], false);
    }

    sendProjectOpened();

    ZRWLockGuard guard(translationLock, false);
    // These messages carry the preset's place in the list, whereas the one sent after a single
    // switch carries -1.
    for (int i = 0; i < presets.count; ++i)
        if (presets.items[i]->isActive())
            sendPresetActivated(presets.items[i], i);
}

// ---------------------------------------------------------------------------
// Presets

void TPresetHandler::beginContentChange()
{
    translationLock.lock(true);
    // Touched only under the write hold, so a plain counter is enough. A nested change raises it
    // to 2, and its end brings it back to 1 without a rebuild.
    ++contentChangeDepth;
}

void TPresetHandler::endContentChange()
{
    if (--contentChangeDepth == 0) {
        // The index is rebuilt before the lock is given back, so that the next message meets a
        // current one. If it already matches the generation, nothing is done.
        const uint32_t generation = getContentGeneration();
        if (!midiIndex.isCurrent(generation)) {
            try {
                midiIndex.rebuild(presets, generation);
            } catch (...) {
                // Without memory for the index every message walks every
                // translator, as the stale index already makes it do.
            }
        }
    }
    translationLock.unlock(true);
}

TTransList* TPresetHandler::insertNewPreset(int index)
{
    auto* preset = new TTransList();
    preset->owner = this;
    preset->params = params;
    TPresetContentGuard guard(this);
    // A negative index inserts at the front. The preset belongs to the list from here on, and
    // closeProject deletes it.
    presets.insert(index < 0 ? 0 : index, preset);
    noteContentChanged();
    return preset;
}

bool TPresetHandler::storePresetActive(bool active, TTransList* preset)
{
    const int32_t value = active ? 1 : 0;
    // The exchange returns the former value, so of two threads storing the same new state only the
    // one that changed it gets true.
    return preset->active.exchange(value) != value;
}

void TPresetHandler::announcePresetActive(bool active, TTransList* preset, bool sendActivated)
{
    // A preset without an owner gets no listener messages, only the log line.
    if (preset->owner != nullptr)
        sendPresetChanged(preset);
    if (params != nullptr) {
        TString line(active ? "Activated preset: " : "Deactivated preset: ");
        line.append(preset->getName());
        params->logError(line);
    }
    if (sendActivated && preset->owner != nullptr && restarting.load() == 0)
        sendPresetActivated(preset, -1);
}

void TPresetHandler::setPresetActive(bool active, TTransList* preset)
{
    if (preset == nullptr)
        return;
    // The read side is enough, since active is atomic and the list is not altered. It also keeps
    // writers out while the listeners are told.
    ZRWLockGuard guard(translationLock, false);
    if (storePresetActive(active, preset))
        announcePresetActive(active, preset, true);
}

int TPresetHandler::indexOfPreset(const TTransList* preset)
{
    // Compares addresses without looking into the preset, so one that has left the list simply
    // gives -1.
    ZRWLockGuard guard(translationLock, false);
    for (int i = 0; i < presets.count; ++i)
        if (presets.items[i] == preset)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Notifications

void TPresetHandler::routesChanged()
{
    // Reached through the registration with the router made in the constructor.
    sendProjectChanged();
}

void TPresetHandler::suspendNotifications()
{
    suspendCount.fetch_add(1);
}

void TPresetHandler::resumeNotifications()
{
    int32_t count = suspendCount.load();
    // Counts down without passing zero, so one resume too many does nothing. Going from 2 to 1
    // stays silent; going from 1 to 0 sends both messages. A failed exchange reloads count and the
    // loop tries again.
    while (count > 0) {
        if (suspendCount.compare_exchange_weak(count, count - 1)) {
            if (count == 1) {
                sendProjectChanged();
                sendPresetListChanged();
            }
            return;
        }
    }
}

void TPresetHandler::notifyPresetContentChanged(TTransList* preset)
{
    if (isSuspended())
        return;
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->presetContentChanged(this, preset);
}

ZList<TProjectRawListener*> TPresetHandler::copyListeners()
{
    // The mutex covers just the copying. Listeners are called without it, so one of them can call
    // addListener without blocking itself.
    std::lock_guard<std::mutex> guard(listenersMutex);
    return listeners;
}

void TPresetHandler::sendProjectOpened()
{
    // Opening, closing and destruction are told even during a suspension; the other messages check
    // for one first.
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->projectOpened(this);
}

void TPresetHandler::sendProjectClosed()
{
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->projectClosed(this);
}

void TPresetHandler::sendProjectChanged()
{
    if (isSuspended())
        return;
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->projectChanged(this);
}

void TPresetHandler::sendPresetListChanged()
{
    if (isSuspended())
        return;
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->presetListChanged(this);
}

void TPresetHandler::sendPresetActivated(TTransList* preset, int32_t index)
{
    // A message suppressed here is lost, since resumeNotifications makes up only for project and
    // list changes.
    if (isSuspended())
        return;
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->presetActivated(this, preset, index);
}

void TPresetHandler::sendPresetChanged(TTransList* preset)
{
    if (isSuspended())
        return;
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->presetChanged(this, preset);
}

void TPresetHandler::sendHandlerDestroyed()
{
    ZList<TProjectRawListener*> list = copyListeners();
    for (int i = 0; i < list.count; ++i)
        list.items[i]->handlerDestroyed(this);
}

// ---------------------------------------------------------------------------
// Project texts (read under the read side: a load may replace them meanwhile)

TString TPresetHandler::getProjectPath()
{
    // The result is built before the guard lets go, so a load cannot replace the text halfway
    // through.
    ZRWLockGuard guard(translationLock, false);
    return TString(projectPath.c_str());
}

TString TPresetHandler::getAuthor()
{
    ZRWLockGuard guard(translationLock, false);
    return TString(author.c_str());
}

TString TPresetHandler::getAuthorContact()
{
    ZRWLockGuard guard(translationLock, false);
    return TString(authorContact.c_str());
}

TString TPresetHandler::getComments()
{
    ZRWLockGuard guard(translationLock, false);
    return TString(comments.c_str());
}

TString TPresetHandler::getAuthorWWW()
{
    ZRWLockGuard guard(translationLock, false);
    return TString(authorWWW.c_str());
}

TString TPresetHandler::getAuthorCopyright()
{
    ZRWLockGuard guard(translationLock, false);
    return TString(authorCopyright.c_str());
}

TMidiAliasList TPresetHandler::getDefaultInPorts()
{
    ZRWLockGuard guard(translationLock, false);
    // Returned by value, so the caller can go through the ports after the lock is released.
    return defaultInPorts;
}

TMidiAliasList TPresetHandler::getDefaultOutPorts()
{
    ZRWLockGuard guard(translationLock, false);
    return defaultOutPorts;
}

} // namespace Tr
