#include "engine/TTransEngine.h"

#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TShowEventsListener.h"
#include "engine/TTransAction.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMidiIndex.h"
#include "engine/TTransMsg.h"
#include "engine/TTTManager.h"
#include "engine/TTransStepMath.h"
#include "foundation/Exception.h"
#include "foundation/WindowsVersion.h"
#include "midi/MidiManager.h"

#include <climits>
#include <exception>

namespace Tr {

namespace {

// Local variable indices of the posted and preset events.
constexpr int kLocalOO = 0;
constexpr int kLocalPP = 1;
constexpr int kLocalQQ = 2;

// Most translators are turned away after a glance at the translator and its
// trigger; what costs is waiting for those two objects to arrive from memory.
// Asking for the next ones early lets the scan run at the speed of the checks.
inline void prefetchAhead(const TTransList* preset, int32_t j, int32_t count)
{
#if defined(__GNUC__)
    if (j + 2 < count)
        __builtin_prefetch(preset->getTranslator(j + 2));
    if (j + 1 < count) {
        const TTransMsg* next = preset->getTranslator(j + 1);
        if (next != nullptr && next->getIncoming() != nullptr)
            __builtin_prefetch(next->getIncoming());
    }
#else
    (void)preset;
    (void)j;
    (void)count;
#endif
}

} // namespace

TTransEngine::TTransEngine() : presetHandler(&params, this)
{
    running.store(1);
    if (params.presetCommandTarget == nullptr)
        params.presetCommandTarget = &presetHandler;
    if (params.engine == nullptr)
        params.engine = this;

    auto* worker = new TRuntimeDispatcherImpl(*this);
    worker->setParams(&params);
    dispatcher.store(worker, std::memory_order_release);

    params.addEnabledListener(this);

    try {
        getTimerManager()->setEngine(this);
        params.presetHandler.store(&presetHandler);
        presetHandler.setTimers(this);

        MidiManager* manager = MidiManager::getInstance();
        manager->setDataListener(this);
        manager->setThruListener(this);
    } catch (...) {
        // No destructor runs for a constructor that throws: nothing may keep
        // calling this object (the dispatcher's thread, the timers).
        getTimerManager()->setEngine(nullptr);
        presetHandler.setTimers(nullptr);
        delete dispatcher.exchange(nullptr, std::memory_order_acq_rel);
        params.presetHandler.store(nullptr);
        presetHandler.detach();
        throw;
    }
}

TTransEngine::~TTransEngine()
{
    // Nothing may call into the engine while it is taken apart: no more timer
    // ticks (this kills every timer and waits for a tick still translating
    // with the engine) and no more MIDI input (setting the listeners waits
    // until no delivery is inside them).
    getTimerManager()->setEngine(nullptr);
    presetHandler.setTimers(nullptr);
    if (MidiManager::hasInstance()) {
        MidiManager* manager = MidiManager::getInstance();
        manager->setDataListener(nullptr);
        manager->setThruListener(nullptr);
    }

    // The dispatcher's thread ends before the presets are let go: no queued
    // item can run against a preset that is being cleared.
    delete dispatcher.exchange(nullptr, std::memory_order_acq_rel);
    // Only now that nothing translates any more: an action still running would
    // otherwise miss the project's default ports and send to every output.
    params.presetHandler.store(nullptr);
    presetHandler.detach();
}

// ---------------------------------------------------------------------------
// MIDI input

void TTransEngine::onMidiIn(int32_t inputIndex, uint32_t /*time*/, uint32_t /*reserved*/, const uint8_t* data,
                            uint32_t length, bool& handled)
{
    if (length > static_cast<uint32_t>(INT32_MAX))
        return;
    processMidiInput(data, inputIndex, static_cast<int32_t>(length), handled);
}

void TTransEngine::processMidiInput(const uint8_t* data, int32_t inputIndex, int32_t length, bool& handled)
{
    if (length <= 0 || data == nullptr)
        return;
    try {
        TTransEvent event(inputIndex, data, length, handled);
        ActivityBits bits = 0;
        translateEvent(event, bits);
        handled = event.passThrough == 0;
        params.notifyShowEvents(this, bits);
    } catch (const Exception& e) {
        params.logError(TString::format("Error in MIDI IN: %s", e.getMessage()));
    } catch (const std::exception& e) {
        params.logError(TString::format("Error in MIDI IN: %s", TString(e.what())));
    } catch (...) {
        // Nothing may reach the MIDI manager's input path.
    }
}

void TTransEngine::onMidiThru(const TMidiAliasList& /*targets*/)
{
    params.notifyShowEvents(this, kActivityMidiThru);
}

// ---------------------------------------------------------------------------
// Translation

void TTransEngine::translateEvent(TTransEvent& event, ActivityBits& bits)
{
    if (running.load(std::memory_order_relaxed) == 0)
        return;
    event.params = &params;
    {
        ZRWLockGuard guard(&presetHandler.getTranslationLock(), false);
        if (event.type == kEventMidi && event.data != nullptr && event.length > 0) {
            if (event.data[0] == 0xF8)
                bits |= kActivityMidiTimeClock;
            else if (event.data[0] == 0xFE)
                bits |= kActivityMidiActiveSensing;
        }
        bits |= activityBitForType(true, event.type);
        try {
            TTransContext context;
            context.params = &params;
            context.locals = event.locals;
            const TTransMidiIndex& index = presetHandler.getMidiIndexLocked();
            if (event.type == kEventMidi && index.isCurrent(presetHandler.getContentGeneration())
                && !TTransMidiAction::anyCollecting()) {
                translateIndexed(event, bits, index, context);
            } else {
                const int32_t count = presetHandler.getPresetCount();
                for (int32_t i = 0; i < count; ++i) {
                    event.presetIndex = i;
                    context.presetIndex = i;
                    if (translatePreset(event, bits, presetHandler.getPreset(i), context))
                        break;
                }
            }
        } catch (...) {
            // A failing translator ends the translation of this event only.
        }
    }
    params.stats.countEvent(event.type);
}

void TTransEngine::translateIndexed(TTransEvent& event, ActivityBits& bits, const TTransMidiIndex& index,
                                    TTransContext& context)
{
    index.forEachCandidate(event.data, event.length, [&](const TTransMidiIndex::Target& target) {
        // What a walk of every translator would have done on the way here
        // (skipping inactive presets, noting the preset) is done per candidate.
        if (!target.preset->isActive())
            return true;
        event.presetIndex = target.presetIndex;
        context.presetIndex = target.presetIndex;
        event.preset = target.preset;
        return !tryTranslator(event, bits, target.preset, target.translatorIndex, target.translator, context);
    });
}

bool TTransEngine::translatePreset(TTransEvent& event, ActivityBits& bits, TTransList* preset,
                                   TTransContext& context)
{
    if (preset == nullptr)
        return false;
    if (!preset->isActive()) {
        // An inactive preset still sees its own deactivation.
        const bool ownDeactivation =
            event.type == kEventPresetChange && event.arg1 == 0 && event.arg2 == event.presetIndex;
        if (!ownDeactivation)
            return false;
    }
    event.preset = preset;
    const int32_t count = preset->getTranslatorCount();
    for (int32_t j = 0; j < count; ++j) {
        TTransMsg* translator = preset->getTranslator(j);
        prefetchAhead(preset, j, count);
        if (tryTranslator(event, bits, preset, j, translator, context))
            return true;
    }
    return false;
}

bool TTransEngine::tryTranslator(TTransEvent& event, ActivityBits& bits, TTransList* preset, int32_t j,
                                 TTransMsg* translator, TTransContext& context)
{
    event.translatorIndex = j;
    if (translator == nullptr || !translator->isActive())
        return false;
    TTransAction* incoming = translator->getIncoming();
    if (incoming == nullptr || incoming->getType() != event.type || !incoming->matchIncoming(event))
        return false;

    event.passThrough = translator->isPassOn() ? 1 : 0;
    bits |= kActivityTranslating;
    params.stats.countTrigger(event.type);

    const TTransStepMath* rules = translator->getRules();
    if (rules != nullptr && rules->count() > 0 && rules->evaluate(event))
        return false; // the rules cancelled the action; "Stop" is not looked at

    TTransAction* outgoing = translator->getOutgoing();
    if (outgoing != nullptr && (params.isEnabled() || outgoing->getType() == kEventSpecial)) {
        context.translatorIndex = j;
        context.translator = translator;
        context.preset = preset;
        const int32_t delay = translator->getDelayMs(context);
        if (event.level >= outgoing->getRequiredLevel() && delay <= 0) {
            translator->executeOutgoing(context, bits);
        } else {
            TRuntimeDispatcherImpl* worker = dispatcher.load(std::memory_order_acquire);
            if (worker != nullptr)
                worker->scheduleAction(context, delay);
        }
        params.stats.countAction(event.type);
    }
    return translator->isStop();
}

// ---------------------------------------------------------------------------
// Project, preset and processing notifications

bool TTransEngine::postSpecialEvent(int32_t what, int32_t oo, int32_t pp, int32_t qq)
{
    TRuntimeDispatcherImpl* worker = dispatcher.load(std::memory_order_acquire);
    if (worker == nullptr)
        return false;
    TTransEvent event;
    event.type = kEventSpecial;
    event.level = kLevelPosted;
    event.arg1 = what;
    event.locals[kLocalOO] = oo;
    event.locals[kLocalPP] = pp;
    event.locals[kLocalQQ] = qq;
    return worker->postEvent(event);
}

void TTransEngine::flushDispatcher()
{
    TRuntimeDispatcherImpl* worker = dispatcher.load(std::memory_order_acquire);
    if (worker != nullptr)
        worker->flush();
}

void TTransEngine::projectOpened(TPresetHandler* /*handler*/)
{
    params.resetVariables();
    flushDispatcher();
    // The event carries the operating system's major and minor version, 0
    // and 0 only when the version cannot be read.
    int32_t major = 0;
    int32_t minor = 0;
    if (queryWindowsVersion()) {
        major = getWindowsMajorVersion();
        minor = getWindowsMinorVersion();
    }
    postSpecialEvent(kSpecialProjectOpened, 1, major, minor);
}

void TTransEngine::projectClosed(TPresetHandler* /*handler*/)
{
    params.resetVariables();
    flushDispatcher();
}

void TTransEngine::presetActivated(TPresetHandler* /*handler*/, TTransList* preset, int32_t index)
{
    if (preset == nullptr)
        return;
    if (index < 0)
        index = presetHandler.indexOfPreset(preset);
    TTransEvent event;
    event.type = kEventPresetChange;
    event.level = kLevelInput;
    event.arg1 = preset->isActive() ? 1 : 0;
    event.arg2 = index;
    const TString name = preset->getStoredName();
    event.text = name.c_str();
    event.locals[kLocalPP] = index;
    ActivityBits bits = 0;
    translateEvent(event, bits);
    params.notifyShowEvents(this, bits);
}

void TTransEngine::engineEnabledChanged(int32_t /*enabled*/)
{
    postSpecialEvent(params.isEnabled() ? kSpecialProcessingEnabled : kSpecialProcessingDisabled, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Dispatcher host

void TTransEngine::processPostedEvent(TTransEvent& event)
{
    ActivityBits bits = 0;
    translateEvent(event, bits);
    params.notifyShowEvents(this, bits);
}

void TTransEngine::retainTranslator(TTransMsg* translator)
{
    translator->retain();
}

void TTransEngine::releaseTranslator(TTransMsg* translator)
{
    translator->release();
}

bool TTransEngine::hasLeftPreset(TTransMsg* translator)
{
    return translator->hasLeftPreset();
}

void TTransEngine::executeOutgoing(TTransMsg* translator, TTransContext& context, ActivityBits& bits)
{
    translator->executeOutgoing(context, bits);
}

TTransEventType TTransEngine::getOutgoingType(TTransMsg* translator)
{
    TTransAction* outgoing = translator->getOutgoing();
    return outgoing != nullptr ? outgoing->getType() : kEventUnknown;
}

void TTransEngine::killAllTimers()
{
    getTimerManager()->killAll();
}

// ---------------------------------------------------------------------------
// Accessors

void TTransEngine::setShowEventsListener(TShowEventsListener* listener)
{
    params.showEventsListener.store(listener);
}

void TTransEngine::resetVariablesAndQueue()
{
    params.resetVariables();
    flushDispatcher();
}

} // namespace Tr
