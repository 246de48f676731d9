#pragma once

#include "foundation/TString.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// A named MIDI port as settings, projects, routes and actions see it. Kind
// and resolution are read by MIDI threads while the resolution may change on
// another thread, so they are atomic; the texts change only on the threads
// that manage aliases.
class TMidiAlias {
public:
    enum Kind : int32_t { None = 0, MidiIn = 1, MidiOut = 2, SerialPort = 3 };

    TMidiAlias();
    TMidiAlias(const TString& name, const TString& deviceName, int32_t kind);
    virtual ~TMidiAlias();

    TMidiAlias(const TMidiAlias&) = delete;
    TMidiAlias& operator=(const TMidiAlias&) = delete;

    TString getName() const { return name; }
    TString getDeviceName() const { return deviceName; }
    bool hasName(const TString& text) const { return name.equals(text); }
    void setName(const TString& value) { name = value; }
    void setDeviceName(const TString& value) { deviceName = value; }

    int32_t getKind() const { return kind.load(std::memory_order_relaxed); }
    void setKind(int32_t value) { kind.store(value, std::memory_order_relaxed); }
    uint32_t getUsedFlag() const { return usedFlag; }
    void setUsedFlag(uint32_t value) { usedFlag = value; }

    // Index of the manager entry that carries the device name, -1 when none.
    int32_t getResolvedIndex() const { return resolvedIndex.load(std::memory_order_relaxed); }
    // Type tag of the resolved device's factory, 0 when none.
    uint32_t getFactoryTag() const { return factoryTag.load(std::memory_order_relaxed); }
    void setResolution(int32_t index, uint32_t tag)
    {
        resolvedIndex.store(index, std::memory_order_relaxed);
        factoryTag.store(tag, std::memory_order_relaxed);
    }

private:
    std::atomic<int32_t> kind;
    TString name;
    TString deviceName;
    uint32_t usedFlag;
    std::atomic<int32_t> resolvedIndex;
    std::atomic<uint32_t> factoryTag;
};

// True for a non-empty text without a double-quote character.
bool isValidAliasName(const TString& text);

} // namespace Tr
