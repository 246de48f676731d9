// The input and output paths. They run on whatever thread delivers or sends
// and never take the manager's lock: a delivery enters one read scope of the
// path reclaimer and reads the listeners, route targets and port objects
// inside it (ports by plain pointer: the scope keeps them alive); the filter
// sets are read inside scopes of their own, only while they have filters.

#include "foundation/ErrorMessageCallback.h"
#include "foundation/ZLock.h"
#include "midi/MidiInDeviceFilter.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDataListener.h"
#include "midi/MidiManagerThruListener.h"
#include "foundation/MidiMessageLength.h"
#include "midi/MidiOutDeviceFilter.h"
#include "midi/TMidiOutputBase.h"

#include <algorithm>
#include <exception>
#include <mutex>

namespace Tr {

namespace {

void reportSafely(const char* prefix, const char* what)
{
    try {
        reportGlobalError(TString(prefix) + what);
    } catch (...) {
        // Nothing may leave a MIDI thread.
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Registration

void MidiManager::setDataListener(MidiManagerDataListener* listener)
{
    MidiManagerDataListener* old = dataListener.exchange(listener, std::memory_order_acq_rel);
    // Returns only once no delivery can still be inside the old listener.
    if (old != nullptr && old != listener)
        pathStage.synchronize();
}

void MidiManager::setThruListener(MidiManagerThruListener* listener)
{
    MidiManagerThruListener* old = thruListener.exchange(listener, std::memory_order_acq_rel);
    if (old != nullptr && old != listener)
        pathStage.synchronize();
}

template <typename T>
void MidiManager::addToSet(std::atomic<const PublishedSet<T>*>& set, std::atomic<bool>& any, TMidiReclaimer& stage,
                           T* item)
{
    const PublishedSet<T>* current = set.load();
    if (std::find(current->items.begin(), current->items.end(), item) != current->items.end())
        return;
    auto* fresh = new PublishedSet<T>(*current);
    fresh->items.push_back(item);
    stage.retire(set.exchange(fresh, std::memory_order_acq_rel));
    any.store(true, std::memory_order_release);
    stage.collect();
}

template <typename T>
bool MidiManager::removeFromSet(std::atomic<const PublishedSet<T>*>& set, std::atomic<bool>& any,
                                TMidiReclaimer& stage, T* item)
{
    const PublishedSet<T>* current = set.load();
    auto* fresh = new PublishedSet<T>(*current);
    auto& items = fresh->items;
    const size_t before = items.size();
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    if (items.size() == before) {
        delete fresh;
        return false;
    }
    any.store(!items.empty(), std::memory_order_release);
    stage.retire(set.exchange(fresh, std::memory_order_acq_rel));
    return true;
}

void MidiManager::addInputFilter(MidiInDeviceFilter* filter)
{
    if (filter == nullptr)
        return;
    std::lock_guard<std::mutex> guard(filterMutex);
    addToSet(inputFilters, anyInputFilter, inFilterStage, filter);
}

void MidiManager::removeInputFilter(MidiInDeviceFilter* filter)
{
    {
        std::lock_guard<std::mutex> guard(filterMutex);
        if (!removeFromSet(inputFilters, anyInputFilter, inFilterStage, filter))
            return;
    }
    // Outside the registration lock. The filter stage never waits for
    // translation, so this wait is short.
    inFilterStage.synchronize();
}

void MidiManager::addOutputFilter(MidiOutDeviceFilter* filter)
{
    if (filter == nullptr)
        return;
    std::lock_guard<std::mutex> guard(filterMutex);
    addToSet(outputFilters, anyOutputFilter, outFilterStage, filter);
}

void MidiManager::removeOutputFilter(MidiOutDeviceFilter* filter)
{
    {
        std::lock_guard<std::mutex> guard(filterMutex);
        if (!removeFromSet(outputFilters, anyOutputFilter, outFilterStage, filter))
            return;
    }
    outFilterStage.synchronize();
}

// ---------------------------------------------------------------------------
// Input path

void MidiManager::onMidiData(TMidiDeviceBase* port, uint32_t time, uint32_t reserved, const uint8_t* data,
                             uint32_t length)
{
    try {
        if (port == nullptr)
            return;
        const int32_t index = port->getListIndex();
        // Everything below, translation and sends included, runs inside this scope.
        TMidiReclaimer::ReadScope scope(pathStage);
        if (anyInputFilter.load(std::memory_order_acquire)) {
            TMidiReclaimer::ReadScope filterScope(inFilterStage);
            const PublishedSet<MidiInDeviceFilter>* filters = inputFilters.load(std::memory_order_acquire);
            for (MidiInDeviceFilter* filter : filters->items) {
                bool pass = true;
                filter->filterMidiInput(index, time, data, length, pass);
                if (!pass)
                    return;
            }
        }
        if (isDisabled())
            return;
        MidiManagerDataListener* listener = dataListener.load(std::memory_order_acquire);
        if (listener == nullptr)
            return;
        bool handled = false;
        listener->onMidiIn(index, time, reserved, data, length, handled);
        if (handled)
            return;
        const MMDevIn* entry = inputs.get(index);
        if (entry == nullptr)
            return;
        const TMidiAliasList* targets = entry->routeTargetsUnlocked();
        if (targets == nullptr || targets->count == 0)
            return;
        if (sendToAliases(*targets, data, length)) {
            MidiManagerThruListener* thru = thruListener.load(std::memory_order_acquire);
            if (thru != nullptr)
                thru->onMidiThru(*targets);
        }
    } catch (const std::exception& e) {
        reportSafely("Error in MIDI input: ", e.what());
    } catch (...) {
        reportSafely("Error in MIDI input: ", "unknown error");
    }
}

// ---------------------------------------------------------------------------
// Output path

bool MidiManager::filterOutput(int32_t outputIndex, const uint8_t*& data, uint32_t& length)
{
    TMidiReclaimer::ReadScope scope(outFilterStage);
    const PublishedSet<MidiOutDeviceFilter>* filters = outputFilters.load(std::memory_order_acquire);
    for (auto it = filters->items.rbegin(); it != filters->items.rend(); ++it) {
        bool pass = true;
        (*it)->filterMidiOutput(outputIndex, data, length, pass);
        if (!pass)
            return false;
    }
    return true;
}

bool MidiManager::sendToOutput(int32_t outputIndex, const uint8_t*& data, uint32_t& length, bool& result)
{
    const MMDevOut* entry = outputs.get(outputIndex);
    if (entry == nullptr || !entry->isPresent())
        return true;
    // A rescan may drop the port from its entry meanwhile; the scope keeps it alive.
    TMidiDeviceBase* port = entry->getPortInScope();
    if (port == nullptr || !port->isOpen())
        return true;
    if (anyOutputFilter.load(std::memory_order_acquire) && !filterOutput(outputIndex, data, length))
        return false;
    // One port's failure must not keep the message from the other targets.
    try {
        auto* output = static_cast<TMidiOutputBase*>(port);
        const bool sent = isCompleteShortMessage(data, length) ? output->sendShortPacked(packShortMessage(data, length))
                                                               : output->sendLong(data, length);
        if (sent)
            result = true;
    } catch (const std::exception& e) {
        reportSafely("Error in MIDI output: ", e.what());
    } catch (...) {
        reportSafely("Error in MIDI output: ", "unknown error");
    }
    return true;
}

bool MidiManager::sendToAliases(const TMidiAliasList& aliases, const uint8_t* data, uint32_t length)
{
    if (isDisabled())
        return false;
    // Nested (and free of cost) on an input thread; senders elsewhere enter here.
    TMidiReclaimer::ReadScope scope(pathStage);
    bool result = false;
    for (int i = aliases.count - 1; i >= 0; --i) {
        const TMidiAlias* alias = aliases.items[i];
        if (alias == nullptr || alias->getKind() != TMidiAlias::MidiOut)
            continue;
        const int32_t index = alias->getResolvedIndex();
        if (index < 0)
            continue;
        if (!sendToOutput(index, data, length, result))
            return true;
    }
    return result;
}

bool MidiManager::sendToAllOutputs(const uint8_t* data, uint32_t length)
{
    if (isDisabled())
        return false;
    TMidiReclaimer::ReadScope scope(pathStage);
    bool result = false;
    for (int32_t i = outputs.count() - 1; i >= 0; --i)
        if (!sendToOutput(i, data, length, result))
            return true;
    return result;
}

} // namespace Tr
