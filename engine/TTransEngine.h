#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/ActivityBits.h"
#include "engine/TEngineEnabledListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TPresetHandlerTimers.h"
#include "engine/TProjectRawListener.h"
#include "engine/TRuntimeDispatcherHost.h"
#include "engine/TTimerEventTarget.h"
#include "foundation/ZThread.h"
#include "midi/MidiManagerDataListener.h"
#include "midi/MidiManagerThruListener.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class TRuntimeDispatcherImpl;
class TTransMidiIndex;
class TShowEventsListener;
struct TTransContext;
struct TTransEvent;

// The translation engine: turns every incoming event into outgoing actions.
// MIDI input arrives from the MIDI manager on the input port's thread and is
// translated there, under the read side of the preset handler's translation
// lock: each active preset in order, each of its translators in order, until
// a matching translator with "Stop" ends the run. Outgoing actions without a
// delay whose level allows it run at once on that thread; the rest go to the
// runtime dispatcher's thread. Preset activations are translated on the thread
// that made the change; project-opened and enable/disable events are posted.
//
// Owns the engine-wide params, the preset handler with the loaded project and
// the dispatcher.
class TTransEngine : public MidiManagerDataListener,
                     public MidiManagerThruListener,
                     public TProjectRawListener,
                     public TEngineEnabledListener,
                     public ZThreadListener,
                     public TRuntimeDispatcherHost,
                     public TPresetHandlerTimers,
                     public TTimerEventTarget {
public:
    TTransEngine();
    ~TTransEngine() override;
    TTransEngine(const TTransEngine&) = delete;
    TTransEngine& operator=(const TTransEngine&) = delete;

    // MidiManagerDataListener
    void onMidiIn(int32_t inputIndex, uint32_t time, uint32_t reserved, const uint8_t* data, uint32_t length,
                  bool& handled) override;
    // MidiManagerThruListener
    void onMidiThru(const TMidiAliasList& targets) override;

    // TProjectRawListener
    void projectOpened(TPresetHandler* handler) override;
    void projectClosed(TPresetHandler* handler) override;
    void projectChanged(TPresetHandler*) override {}
    void presetListChanged(TPresetHandler*) override {}
    void presetActivated(TPresetHandler* handler, TTransList* preset, int32_t index) override;
    void presetChanged(TPresetHandler*, TTransList*) override {}
    void presetContentChanged(TPresetHandler*, TTransList*) override {}
    void translatorChanged(TPresetHandler*, TTransList*, TTransMsg*) override {}

    // TEngineEnabledListener
    void engineEnabledChanged(int32_t enabled) override;

    // ZThreadListener. The engine keeps its dispatcher until its own
    // destructor deletes it, so the end of the dispatcher's thread changes nothing.
    void threadFinished(ZThread*) override {}

    // A MIDI message from an input port. A length of 0 or less, or no data,
    // leaves handled alone; otherwise handled ends up false when the message
    // should still go out along the port's routes.
    void processMidiInput(const uint8_t* data, int32_t inputIndex, int32_t length, bool& handled);
    // Translates one event on the calling thread; bits collects the activity.
    void translateEvent(TTransEvent& event, ActivityBits& bits);

    // TRuntimeDispatcherHost
    bool isRunning() override { return running.load(std::memory_order_relaxed) != 0; }
    ZRWLock* getTranslationLock() override { return &presetHandler.getTranslationLock(); }
    void processPostedEvent(TTransEvent& event) override;
    void retainTranslator(TTransMsg* translator) override;
    void releaseTranslator(TTransMsg* translator) override;
    bool hasLeftPreset(TTransMsg* translator) override;
    void executeOutgoing(TTransMsg* translator, TTransContext& context, ActivityBits& bits) override;
    TTransEventType getOutgoingType(TTransMsg* translator) override;

    // TPresetHandlerTimers: closing and restarting a project stop the named timers.
    void killAllTimers() override;

    // TTimerEventTarget: Timer events are translated on the timer's thread.
    void translateTimerEvent(TTransEvent& event) override { processPostedEvent(event); }
    TRuntimeDispatcherImpl* getTimerDispatcher() override { return getDispatcher(); }
    void timerTicksSkipped(int32_t count) override { params.stats.countSkippedTimerTicks(count); }

    TGlobalTranslateParams& getParams() { return params; }
    TPresetHandler& getPresetHandler() { return presetHandler; }
    TRuntimeDispatcherImpl* getDispatcher() { return dispatcher.load(std::memory_order_acquire); }
    void setRunning(int32_t value) { running.store(value, std::memory_order_relaxed); }
    void setShowEventsListener(TShowEventsListener* listener);
    // Globals to 0 and every queued event and action dropped.
    void resetVariablesAndQueue();

private:
    // True when a translator with "Stop" ended the run.
    bool translatePreset(TTransEvent& event, ActivityBits& bits, TTransList* preset, TTransContext& context);
    // A MIDI event offered only to the triggers it could match, in the same order.
    void translateIndexed(TTransEvent& event, ActivityBits& bits, const TTransMidiIndex& index,
                          TTransContext& context);
    // Offers the event to translator j of the preset; true when it ends the run.
    bool tryTranslator(TTransEvent& event, ActivityBits& bits, TTransList* preset, int32_t j, TTransMsg* translator,
                       TTransContext& context);
    bool postSpecialEvent(int32_t what, int32_t oo, int32_t pp, int32_t qq);
    void flushDispatcher();

    TGlobalTranslateParams params;
    TPresetHandler presetHandler;
    std::atomic<TRuntimeDispatcherImpl*> dispatcher{nullptr};
    std::atomic<int32_t> running{0};
};

} // namespace Tr
