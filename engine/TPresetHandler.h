#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/TEngineEnabledCallback.h"
#include "engine/TTransMidiIndex.h"
#include "engine/TransForward.h"
#include "foundation/TString.h"
#include "foundation/ZList.h"
#include "foundation/ZRWLock.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiRouteChangeListener.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tr {

class ErrorMessageCallback;
class TIniFile;
class TPresetHandlerTimers;
class TProjectRawListener;

// The loaded project: its presets in file order, information texts, default
// MIDI ports and file version, and the listeners that hear about every
// change. Reads project files, closes and restarts projects, switches presets
// and carries out the preset commands of preset-change actions.
//
// Locking: every translating thread reads the preset list under the read side
// of the translation lock. Reading, closing and restarting a project change
// the list and the presets' states under its write side; every walk of the
// list here takes at least the read side. A thread that holds the read side
// must not read, close or restart a project (the write side would throw).
class TPresetHandler : public TEngineEnabledCallback, public TMidiRouteChangeListener {
public:
    // An empty project (version 2) with the first listener registered; the
    // handler becomes a route-change listener of the router.
    TPresetHandler(TGlobalTranslateParams* params, TProjectRawListener* firstListener);
    ~TPresetHandler() override;
    TPresetHandler(const TPresetHandler&) = delete;
    TPresetHandler& operator=(const TPresetHandler&) = delete;

    // Forgets the listeners, leaves the router and closes the project.
    void detach();

    // Reads a project file; throws Exception "Error reading file: <path>" when
    // it cannot be read. Returns the number of presets. The caller then
    // restarts the project to bring the presets to their file states.
    int loadProjectFile(const TString& path, ErrorMessageCallback* errors, bool add);
    // Reads the project from a file object (its preset sections are erased
    // from it on the way). With add the presets are appended to the current
    // ones. Problems with single translators go to errors; a file without
    // "Version" throws, as does anything that stops the reading (the presets
    // read so far then stay).
    int readProject(TIniFile& file, const TString& path, ErrorMessageCallback* errors, bool add);
    void closeProject();
    // Stops every timer, clears the globals, returns every preset to its file
    // state and announces the project.
    void restartProject();
    bool hasProjectContent();

    // A new empty preset at the index (negative: 0; beyond the end: appended).
    TTransList* insertNewPreset(int index);
    void setPresetActive(bool active, TTransList* preset);
    // Index of the first preset whose stored name equals the name exactly.
    bool findPresetByName(const TString& name, int& index);
    bool findPresetByIndex(int index);
    // Activates the preset at the index and deactivates the others, except
    // those that ignore preset switching.
    bool switchToPreset(int index);
    void switchToNextPreset();
    void switchToPreviousPreset();
    // The preset's position in the list, -1 when it is not in it.
    int indexOfPreset(const TTransList* preset);

    // TEngineEnabledCallback: commands 0 next, 1 previous, 2/3 switch to,
    // 4/5 activate, 6/7 deactivate (by name / by 0-based number).
    bool executePresetCommand(TTransAction* action, int32_t command, const TString& presetName,
                              int32_t presetNumber) override;

    // TMidiRouteChangeListener
    void routesChanged() override;

    void suspendNotifications();
    void resumeNotifications();
    void addListener(TProjectRawListener* listener);

    // Stops the named timers on close and restart (set by the engine).
    void setTimers(TPresetHandlerTimers* timers) { timers_.store(timers); }

    // Read side: every translation. Write side: reading, closing, restarting,
    // creating and clearing presets.
    ZRWLock& getTranslationLock() { return translationLock; }

    // The write side for a change of the presets or their translators (see
    // TPresetContentGuard): when the outermost such change ends, the MIDI
    // trigger index is rebuilt before the write side is given back.
    void beginContentChange();
    void endContentChange();
    // Anything that changes what the translators match counts here; an index
    // built before is not used until it is rebuilt.
    void noteContentChanged() noexcept { contentGeneration.fetch_add(1, std::memory_order_relaxed); }
    uint32_t getContentGeneration() const noexcept { return contentGeneration.load(std::memory_order_relaxed); }
    // Callers hold at least the read side of the translation lock.
    const TTransMidiIndex& getMidiIndexLocked() const { return midiIndex; }
    // Callers hold at least the read side of the translation lock.
    int32_t getPresetCount() const { return presets.count; }
    TTransList* getPreset(int index) const
    {
        return index >= 0 && index < presets.count ? presets.items[index] : nullptr;
    }

    TGlobalTranslateParams* getParams() const { return params; }
    TString getProjectPath();
    int32_t getVersion() const { return version.load(); }
    TString getAuthor();
    TString getAuthorContact();
    TString getComments();
    TString getAuthorWWW();
    TString getAuthorCopyright();
    // Copies of the project's default ports.
    TMidiAliasList getDefaultInPorts();
    TMidiAliasList getDefaultOutPorts();
    // The lists themselves, for the translation path, which must not
    // allocate. Callers hold at least the read side of the translation lock.
    const TMidiAliasList& getDefaultInPortsLocked() const { return defaultInPorts; }
    const TMidiAliasList& getDefaultOutPortsLocked() const { return defaultOutPorts; }
    bool isRestarting() const { return restarting.load() != 0; }
    int32_t getSuspendCount() const { return suspendCount.load(); }

    // Sent by presets when a clear removed something.
    void notifyPresetContentChanged(TTransList* preset);

private:
    void readPreset(TTransList* preset, TIniFile& file, const TString& section, ErrorMessageCallback* errors,
                    int32_t fileVersion);
    // Stores the state; true when it changed. The caller sends the notifications.
    bool storePresetActive(bool active, TTransList* preset);
    void announcePresetActive(bool active, TTransList* preset, bool changed);
    void killAllTimers();
    int nextOrPreviousTarget(bool next);
    bool hasProjectContentLocked();

    // Listener calls. The suspendable ones are dropped while suspendCount > 0.
    ZList<TProjectRawListener*> copyListeners();
    void sendProjectOpened();
    void sendProjectClosed();
    void sendProjectChanged();
    void sendPresetListChanged();
    void sendPresetActivated(TTransList* preset, int32_t index);
    void sendPresetChanged(TTransList* preset);
    void sendHandlerDestroyed();
    bool isSuspended() const { return suspendCount.load() > 0; }

    TGlobalTranslateParams* params;
    ZRWLock projectLock; // reserved
    ZRWLock translationLock;
    ZList<TTransList*> presets;
    // The texts and ports below are changed under the write side; they are
    // read by other threads under the read side (the accessors take it).
    TString projectPath;
    std::atomic<int32_t> version{2};
    std::atomic<int32_t> suspendCount{0};
    std::mutex listenersMutex;
    ZList<TProjectRawListener*> listeners;
    TString author, authorContact, comments, authorWWW, authorCopyright;
    TMidiAliasList defaultInPorts, defaultOutPorts;
    std::atomic<int32_t> restarting{0};
    std::atomic<TPresetHandlerTimers*> timers_{nullptr};
    std::atomic<bool> routerListening{false};
    std::atomic<uint32_t> contentGeneration{1};
    int contentChangeDepth = 0; // the write owner's only
    TTransMidiIndex midiIndex;
};

// Holds the write side of a handler's translation lock for a change of its
// content (nothing with a null handler); see TPresetHandler::beginContentChange.
class TPresetContentGuard {
public:
    explicit TPresetContentGuard(TPresetHandler* handler) : handler_(handler)
    {
        if (handler_ != nullptr)
            handler_->beginContentChange();
    }
    ~TPresetContentGuard()
    {
        if (handler_ != nullptr)
            handler_->endContentChange();
    }
    TPresetContentGuard(const TPresetContentGuard&) = delete;
    TPresetContentGuard& operator=(const TPresetContentGuard&) = delete;

private:
    TPresetHandler* handler_;
};

} // namespace Tr
