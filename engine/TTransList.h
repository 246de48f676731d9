#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/TTransEventType.h"
#include "engine/TransForward.h"
#include "foundation/TString.h"
#include "foundation/ZList.h"
#include "foundation/ZRWLock.h"
#include "midi/TMidiAliasList.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// A preset: a named list of translators that takes part in translation
// while it is active. Created and filled by the preset handler; translating
// threads read it under the read side of the handler's translation lock.
class TTransList {
public:
    TTransList();
    virtual ~TTransList();
    TTransList(const TTransList&) = delete;
    TTransList& operator=(const TTransList&) = delete;

    // Lets every translator go (under the handler's write side when there is
    // a handler) and empties both port lists. A translator with queued
    // actions is deleted by whoever releases the last of them.
    void clear();

    // The name, or "(unnamed)" when it is empty.
    TString getName() const;
    const TString& getStoredName() const noexcept { return name; }
    void setName(const TString& text) { name = text; }

    // Appends; the translator's owner was set with TTransMsg::setOwner before.
    void addTranslator(TTransMsg* translator);
    int32_t getTranslatorCount() const noexcept { return translators.count; }
    TTransMsg* getTranslator(int index) const noexcept
    {
        return index >= 0 && index < translators.count ? translators.items[index] : nullptr;
    }

    bool isActive() const noexcept { return active.load(std::memory_order_acquire) != 0; }

    // Per-type counts of the attached actions of the translators owned here.
    int32_t getIncomingCount(TTransEventType type) const noexcept;
    int32_t getOutgoingCount(TTransEventType type) const noexcept;
    // Used by TTransMsg when actions come and go; types outside the table are not counted.
    void countAction(bool incoming, TTransEventType type, int32_t delta) noexcept;
    // Tells the handler that what the translators match may have changed.
    void noteContentChanged() const noexcept;

    TPresetHandler* owner = nullptr;
    ZList<TTransMsg*> translators;
    TString name;
    // Read by every translating thread; switched by preset commands on the
    // dispatcher thread under the read side only, hence atomic.
    std::atomic<int32_t> active{1};
    TGlobalTranslateParams* params = nullptr;
    TMidiAliasList defaultInPorts;
    TMidiAliasList defaultOutPorts;
    int32_t presetSwitchIgnore = 0;
    int32_t activeInFile = 0;
    ZRWLock lock; // reserved: presets are guarded by the handler's translation lock
    int32_t incomingPerType[kEventTypeCount] = {};
    int32_t outgoingPerType[kEventTypeCount] = {};
    int32_t ownsTranslators = 1;
};

} // namespace Tr
