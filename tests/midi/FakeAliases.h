/*
 * Tests build aliases and routes by hand here, and add and addRoute tell the registered listeners
 * at once, which can then read the new state back through the provider calls. FakeAliasProvider
 * owns its aliases, while FakeRouter keeps bare pointers to them, so the provider has to live as
 * long as its routes are used. The recorders take the opposite direction: they copy what a
 * callback hands them, and the test compares the copies later. Those with a mutex can be called
 * from another thread while the test reads through copy() or under the same lock.
 */
#pragma once

// Stand-ins for the alias owner and the MIDI-thru router, and recorders for
// what the MIDI manager reports.

#include "foundation/ErrorMessageCallback.h"
#include "midi/MidiManagerDataListener.h"
#include "midi/MidiManagerDeviceControlListener.h"
#include "midi/MidiManagerThruListener.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiRouteChangeListener.h"
#include "midi/TMidiRouteProvider.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace FakeMidi {

class FakeAliasProvider : public Tr::TMidiAliasProvider {
public:
    Tr::TMidiAlias* add(const char* name, const char* device, int32_t kind)
    {
        // The alias is stored before notify(), so a listener that asks for the count or the list
        // inside aliasesChanged already finds it. The returned pointer stays valid when the vector
        // grows, because only the unique_ptrs move.
        aliases.push_back(std::make_unique<Tr::TMidiAlias>(Tr::TString(name), Tr::TString(device), kind));
        notify();
        return aliases.back().get();
    }
    void notify()
    {
        // A callback must not add or remove listeners here, since that would change the vector
        // during the walk.
        for (auto* l : listeners)
            l->aliasesChanged();
    }
    int getAliasCount() override { return static_cast<int>(aliases.size()); }
    // The index is not checked: it must lie between 0 and getAliasCount() - 1.
    Tr::TMidiAlias* getAliasAt(int index) override { return aliases[static_cast<size_t>(index)].get(); }
    void collectAliasesForDevice(const Tr::TString& deviceName, int32_t kind, Tr::TMidiAliasList& out) override
    {
        // The result replaces what the caller's list held, so no match leaves it empty. Both kind
        // and device name must agree, which keeps an input and an output of the same name apart.
        out.removeAll();
        for (auto& a : aliases)
            if (a->getKind() == kind && a->getDeviceName().equals(deviceName))
                out.addUnique(a.get());
    }
    void addListener(Tr::TMidiAliasChangeListener* l) override
    {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back(l);
    }
    void removeListener(Tr::TMidiAliasChangeListener* l) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }

    std::vector<std::unique_ptr<Tr::TMidiAlias>> aliases;
    std::vector<Tr::TMidiAliasChangeListener*> listeners;
};

class FakeRouter : public Tr::TMidiRouteProvider {
public:
    void addRoute(Tr::TMidiAlias* source, Tr::TMidiAlias* target)
    {
        // A pair added twice is stored twice; collectTargets passes its targets through addUnique.
        routes.emplace_back(source, target);
        for (auto* l : listeners)
            l->routesChanged();
    }
    void collectTargets(int sourceDeviceIndex, Tr::TMidiAliasList& out) override
    {
        out.removeAll();
        // A negative index yields an empty list. Without this return, a source alias resolved to
        // the same negative number would match it.
        if (sourceDeviceIndex < 0)
            return;
        // With routes A to X, A to Y and B to X, where A resolves to 2 and B to 0, index 2
        // collects X and Y. The resolved index is read at each call, so a source that moves to
        // another index needs no change to its routes.
        for (auto& r : routes)
            if (r.first->getResolvedIndex() == sourceDeviceIndex)
                out.addUnique(r.second);
    }
    void addListener(Tr::TMidiRouteChangeListener* l) override
    {
        if (std::find(listeners.begin(), listeners.end(), l) == listeners.end())
            listeners.push_back(l);
    }
    void removeListener(Tr::TMidiRouteChangeListener* l) override
    {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }

    std::vector<std::pair<Tr::TMidiAlias*, Tr::TMidiAlias*>> routes;
    std::vector<Tr::TMidiRouteChangeListener*> listeners;
};

struct ReceivedMessage {
    int32_t index;
    std::vector<uint8_t> bytes;
    bool operator==(const ReceivedMessage& o) const { return index == o.index && bytes == o.bytes; }
};

class RecordingDataListener : public Tr::MidiManagerDataListener {
public:
    void onMidiIn(int32_t index, uint32_t, uint32_t, const uint8_t* data, uint32_t length, bool& handled) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The bytes are copied because the pointer belongs to the caller.
        received.push_back(ReceivedMessage{index, std::vector<uint8_t>(data, data + length)});
        handled = markHandled;
    }
    std::vector<ReceivedMessage> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }
    std::mutex mutex;
    std::vector<ReceivedMessage> received;
    bool markHandled = false;
};

class RecordingThruListener : public Tr::MidiManagerThruListener {
public:
    void onMidiThru(const Tr::TMidiAliasList& targets) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++calls;
        // Just the count is kept, so nothing here refers to the caller's list after the call.
        lastTargetCount = targets.count;
    }
    std::mutex mutex;
    int calls = 0;
    int lastTargetCount = 0;
};

class RecordingControlListener : public Tr::MidiManagerDeviceControlListener {
public:
    void deviceError(int index, bool isInput, const Tr::TString& text) override
    {
        errors.push_back({index, isInput, std::string(text.c_str())});
    }
    void deviceMessage(int, bool, const Tr::TString& text) override { messages.emplace_back(text.c_str()); }
    struct Error {
        int index;
        bool isInput;
        std::string text;
    };
    // No mutex guards these two vectors, so read them on the calling thread or once the calls have
    // ended.
    std::vector<Error> errors;
    std::vector<std::string> messages;
};

class RecordingErrorSink : public Tr::ErrorMessageCallback {
public:
    RecordingErrorSink() { Tr::setGlobalErrorCallback(this); }
    // The destructor clears the global callback and does not restore an earlier one, so the
    // lifetimes of two sinks must not overlap.
    ~RecordingErrorSink() override { Tr::setGlobalErrorCallback(nullptr); }
    void reportError(int, int, const Tr::TString& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        reports.emplace_back(message.c_str());
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return reports;
    }
    std::mutex mutex;
    std::vector<std::string> reports;
};

} // namespace FakeMidi
