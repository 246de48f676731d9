#pragma once

#include "foundation/AutoDelete.h"
#include "foundation/TString.h"
#include "foundation/TStringList.h"
#include "foundation/ZLock.h"
#include "midi/MidiDeviceDescriptor.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class TMidiDeviceBase;
class TMidiDeviceErrorListener;

// One kind of MIDI port (system ports, virtual ports). Keeps a descriptor
// list per direction, brought up to date from the system at most once per
// 1500 ms of quiet (every request restarts that time).
class MidiDeviceFactory : public AutoDelete {
public:
    // A refresh request within this time of the previous request reuses the lists.
    static constexpr uint32_t kRefreshQuietMillis = 1500;

    MidiDeviceFactory();
    ~MidiDeviceFactory() override;

    // Brings one direction's list (the factory's own) up to date from the system.
    virtual void enumerateDevices(bool isInput, MidiDescriptorList& list) = 0;
    virtual int getDeviceCount(bool isInput);
    // Four characters, the first in the lowest byte ("MIDI", "ZMID").
    virtual uint32_t getTypeTag() const = 0;
    virtual TString getTypeName(bool isInput) const = 0;
    // One line per device: its display name, with the device index as value.
    virtual void getDeviceNames(bool isInput, TStringList& names);
    // The caller's list becomes a list of clones of the factory's descriptors.
    virtual void copyDescriptors(bool isInput, MidiDescriptorList& list);
    // The non-empty raw port names, with the device index as value.
    virtual void getRawPortNames(bool isInput, TStringList& names);
    // A new, closed port object for the descriptor's device; the caller owns it.
    virtual TMidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) = 0;

    void refreshDescriptors();
    // The factory's own descriptor (not a copy), null outside the list.
    MidiDeviceDescriptor* getDescriptor(int index, bool isInput);
    // Deletes descriptors from the end of the list down to position count.
    void trimDescriptors(bool isInput, int count);
    void reportError(TMidiDeviceBase* port, const TString& text);

    void setErrorListener(TMidiDeviceErrorListener* listener) { errorListener.store(listener); }
    TMidiDeviceErrorListener* getErrorListener() const { return errorListener.load(); }

    static uint32_t makeTypeTag(const char* fourChars);

protected:
    MidiDescriptorList& listFor(bool isInput) { return isInput ? inputDescriptors : outputDescriptors; }
    // Numbers devices of equal name and renames several ports of one device.
    void numberDuplicates();

    ZLock lock;
    std::atomic<uint32_t> lastRefreshRequest;
    MidiDescriptorList inputDescriptors;
    MidiDescriptorList outputDescriptors;
    std::atomic<TMidiDeviceErrorListener*> errorListener;
};

} // namespace Tr
